#include "MailChoices.h"

namespace {

QByteArray authCommand(const LoginMech *m)
{
    return "AUTH " + (m ? m->wire.toByteArray() : QByteArray());
}

} // namespace

QByteArray AuthCommand(TSmtpAuthType t)
{
    return authCommand(SmtpLoginMech(t));
}

QByteArray AuthCommand(TPop3AuthType t)
{
    return authCommand(Pop3LoginMech(t));
}

QStringList SmtpLoginChoices()
{
    QStringList out;
    for (const LoginMech &m : kLoginMechs)
        out.append(m.smtpText.toString());
    return out;
}

QStringList Pop3LoginChoices()
{
    QStringList out;
    for (const LoginMech &m : kLoginMechs)
        if (m.pop3 >= 0)
            out.append(m.pop3Text.toString());
    return out;
}

QStringList TlsKindChoices()
{
    QStringList out;
    for (const TlsKind &k : kTlsKinds)
        out.append(k.text.toString());
    return out;
}

QStringList CertCheckChoices()
{
    QStringList out;
    for (const CertCheck &c : kCertChecks)
        out.append(c.text.toString());
    return out;
}
