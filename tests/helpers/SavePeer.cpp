// Another program saving one file over and over, for the tests of temporary files left by a
// program killed in the middle of a save:
//   save_peer <file> <bytes> [shared]
// prints "READY" and then saves <bytes> bytes to <file> (as the program saves its settings and
// headers, or with "shared" as Save As saves a file the user chose) until it is killed.
#include "SecureFiles.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "shared") == 0)) {
        std::fprintf(stderr, "usage: save_peer <file> <bytes> [shared]\n");
        return 2;
    }
    const FileAccess access = argc == 4 ? FileAccess::Shared : FileAccess::Private;
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QByteArray data(std::atoi(argv[2]), 'x');
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        const SaveResult r = SaveFileAtomically(file, data, access);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(r.error));
            return 1;
        }
    }
}
