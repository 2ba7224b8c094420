// Another program saving one file over and over, for the tests of temporary files left by a
// program killed in the middle of a save:
//   save_peer <file> <bytes>
// prints "READY" and then saves <bytes> bytes to <file> (as the program saves its settings and
// headers) until it is killed.
#include "SecureFiles.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_peer <file> <bytes>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QByteArray data(std::atoi(argv[2]), 'x');
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        const SaveResult r = SaveFileAtomically(file, data);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(r.error));
            return 1;
        }
    }
}
