# The leaf parts of each message named on the command line, as Python's email package sees them,
# for the differential test of the MIME decoder (MimeDifferentialTest.cpp). One JSON line per
# message: {"file": ..., "parts": [{"type", "charset", "filename", "name", "cte", "kind", "data"}]}
# where "data" is the decoded payload in base64 (null for message/* parts, which stay whole).
import base64, email, email.policy, json, sys


def text(value):
    if value is None:
        return None
    if isinstance(value, tuple):   # an RFC 2231 value the policy could not collapse
        value = email.utils.collapse_rfc2231_value(value)
    return str(value)


def leaf(part, out):
    entry = {'type': part.get_content_type(), 'cte': str(part.get('content-transfer-encoding', '')).strip().lower()}
    try:
        entry['charset'] = part.get_content_charset()
    except Exception:
        entry['charset'] = None
    # The file name of the Content-Disposition alone: get_filename() would fall back to the name.
    for key, read in (('filename', lambda: part.get_param('filename', header='content-disposition')),
                      ('name', lambda: part.get_param('name'))):
        try:
            entry[key] = text(read())
        except Exception:
            entry[key] = None
    if part.is_multipart():   # message/rfc822 or message/delivery-status: one part of ours
        entry['kind'] = 'message'
        entry['data'] = None
    else:
        entry['kind'] = 'leaf'
        payload = part.get_payload(decode=True) or b''
        entry['data'] = base64.b64encode(payload).decode('ascii')
    out.append(entry)


def walk(part, out):
    if part.is_multipart() and part.get_content_maintype() == 'multipart':
        for sub in part.get_payload():
            walk(sub, out)
    else:
        leaf(part, out)


for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        data = f.read()
    parts = []
    try:
        walk(email.message_from_bytes(data, policy=email.policy.default), parts)
        result = {'file': path, 'parts': parts}
    except Exception as e:
        result = {'file': path, 'error': repr(e)}
    sys.stdout.write(json.dumps(result) + '\n')
