/*
 * Decides whether a loaded certificate names the host. An address literal goes through OpenSSL's
 * IP check in QHostAddress's normalised text. Any other name loses its trailing dot, is converted
 * to ACE form and goes through OpenSSL's host check, with partial wildcards refused.
 */
#include "SslHostName.h"

#include <QHostAddress>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

int SslCertHostMismatch(const TX509Base &cert, const QString &host)
{
    QString name = host.trimmed();
    const bool literal = !QHostAddress(name).isNull();
    const int mismatch = literal ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
    if (!cert.IsCertLoaded() || name.isEmpty())
        return mismatch;
    int rc = 0;
    if (literal) {
        // QHostAddress accepts forms OpenSSL does not ("::ffff:..." scoped ids): compare its text
        const QByteArray ip = QHostAddress(name).toString().toLatin1();
        rc = X509_check_ip_asc(cert.X509Handle(), ip.constData(), 0);
    } else {
        if (name.endsWith(u'.'))   // an absolute name ("pop.example.com.") names the same host
            name.chop(1);
        const QByteArray ace = QUrl::toAce(name);
        if (ace.isEmpty())
            return mismatch;
        rc = X509_check_host(cert.X509Handle(), ace.constData(), size_t(ace.size()),
                             X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr);
    }
    // Only a return of 1 is a match; 0 (no match) and a negative value (error) both give the
    // mismatch code, and no error is left in the queue.
    ERR_clear_error();
    return rc == 1 ? 0 : mismatch;
}
