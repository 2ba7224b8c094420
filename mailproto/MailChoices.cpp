#include "MailChoices.h"

namespace {

QByteArray authCommand(const LoginMech *m)
{
    return "AUTH " + (m ? m->wire.toByteArray() : QByteArray());
}

// The texts of a table's rows in ordinal order; a row without one is no choice of that list.
template <class Row, std::size_t N>
QStringList textsOf(const Row (&rows)[N], QStringView Row::*text)
{
    QStringList out;
    for (const Row &row : rows)
        if (!(row.*text).isEmpty())
            out.append((row.*text).toString());
    return out;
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
    return textsOf(kLoginMechs, &LoginMech::smtpText);
}

QStringList Pop3LoginChoices()
{
    return textsOf(kLoginMechs, &LoginMech::pop3Text);
}

QStringList TlsKindChoices()
{
    return textsOf(kTlsKinds, &TlsKind::text);
}

QStringList CertCheckChoices()
{
    return textsOf(kCertChecks, &CertCheck::text);
}
