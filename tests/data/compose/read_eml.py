"""Reads a composed message back with Python's email package and prints what it found as JSON:
the decoded headers, the part tree and, for every leaf part, its decoded bytes (hex)."""
import email
import email.policy
import json
import sys


def tree(part):
    if part.is_multipart():
        return {"type": part.get_content_type(),
                "boundary": part.get_boundary(),
                "parts": [tree(p) for p in part.get_payload()]}
    payload = part.get_payload(decode=True) or b""
    return {"type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "cte": part.get("Content-Transfer-Encoding", ""),
            "filename": part.get_filename(),
            "cid": part.get("Content-ID"),
            "data": payload.hex()}


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    headers = {}
    for name in ("Subject", "From", "To", "Cc", "Reply-To", "Sender", "Date", "Message-ID", "X-Mailer"):
        value = msg.get(name)
        if value is not None:
            headers[name] = str(value)
    defects = [type(d).__name__ for p in msg.walk() for d in p.defects]
    json.dump({"headers": headers, "tree": tree(msg), "defects": defects,
               "to_addresses": [a.addr_spec for a in msg["To"].addresses] if msg["To"] else [],
               "to_names": [a.display_name for a in msg["To"].addresses] if msg["To"] else []},
              sys.stdout)


main()
