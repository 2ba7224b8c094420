/*
 * Attaches a cache file name and two file callbacks to a TOcspHttp. The reader first checks the
 * folder with PrivateDirProblem, opens only through OpenRegularFile and refuses oversized files.
 * The writer stores through SaveFileAtomically with private access. Failures come back as text: in
 * `why` when reading, and as the returned string when writing.
 */
#include "OcspCacheFile.h"

#include "OcspHttp.h"
#include "SecureFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

void KeepOcspCacheInPrivateFile(TOcspHttp &ocsp, const QString &fileName)
{
    ocsp.CacheFName = fileName;
    ocsp.ReadCacheFile = [](const QString &name, qint64 maxSize, QString &why) -> std::optional<QByteArray> {
        // A folder someone else may write in could hold anything under the name.
        if (QString problem = PrivateDirProblem(QFileInfo(name).absolutePath()); !problem.isEmpty()) {
            why = std::move(problem);
            return std::nullopt;
        }
        const RegularFile r = OpenRegularFile(name, O_RDONLY);
        if (r.fd < 0) {
            // A missing file is the normal first run, so no reason is given in that case.
            if (r.err != ENOENT)
                why = r.error;
            return std::nullopt;
        }
        QFile f;
        if (!f.open(r.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(r.fd);
            why = f.errorString();
            return std::nullopt;
        }
        if (f.size() > maxSize) {
            why = u"File Too Large"_s;
            return std::nullopt;
        }
        return f.readAll();
    };
    ocsp.WriteCacheFile = [](const QString &name, const QByteArray &data) {
        const SaveResult r = SaveFileAtomically(name, data, FileAccess::Private);
        // An empty string means the save worked.
        return r.ok ? QString() : r.error;
    };
}
