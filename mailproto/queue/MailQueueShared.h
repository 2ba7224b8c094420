// MailQueueShared: small pieces the mail queue's own .cpp files share; no other unit includes it.
#pragma once

#include <QString>

#include <sys/stat.h>

namespace MailQueueShared {

inline QString withSlash(const QString &dir)
{
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

inline qint64 modifiedNs(const struct stat &st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace MailQueueShared
