// Socket error numbers: Linux errno values mapped onto the numbers the program tests, and their
// technical and friendly texts.
#include "WSocket.h"

#include "SslContext.h"

#include <cerrno>

using namespace Qt::Literals::StringLiterals;

namespace {

// One row per known code: the number as the program tests it, a technical text, and a text for
// people.
struct ErrorText { int code; const char *tech; const char *friendly; };

// Codes are unique, and every non-zero number below 12000 that WSocketErrorFromErrno returns has a
// row here, so each of those gets a real text.
constexpr ErrorText kErrors[] = {
    {10004, "Interrupted system call", "The operation was cancelled"},
    {10009, "Bad file number", "Internal error: bad socket"},
    {10013, "Permission denied", "Access to the network was refused"},
    {10014, "Bad address", "Internal error: bad address"},
    {10022, "Invalid argument", "Internal error: invalid argument"},
    {10024, "Too many open files", "Too many network connections are open"},
    {10035, "Operation would block", "The operation would have to wait"},
    {10036, "Operation now in progress", "The operation is still in progress"},
    {10037, "Operation already in progress", "The operation is already in progress"},
    {10038, "Socket operation on non-socket", "Internal error: not a socket"},
    {10039, "Destination address required", "No destination address was given"},
    {10040, "Message too long", "The message is too long"},
    {10047, "Address family not supported by protocol family",
     "This kind of address (IPv4 or IPv6) is not available"},
    {10048, "Address already in use", "The local address is already in use"},
    {10049, "Address not available", "The local address is not available on this computer"},
    {10050, "Network is down", "The network is down"},
    {10051, "Network is unreachable", "The network of the server cannot be reached"},
    {10052, "Network dropped connection on reset", "The network dropped the connection"},
    {10053, "Software caused connection abort", "The connection was aborted on this computer"},
    {10054, "Connection reset by peer", "The server reset the connection"},
    {10055, "No buffer space available", "Not enough memory for the network"},
    {10056, "Socket is already connected", "The connection is already open"},
    {10057, "Socket is not connected", "There is no connection"},
    {10058, "Cannot send after socket shutdown", "The connection has been shut down"},
    {10060, "Connection timed out", "The server did not answer in time"},
    {10061, "Connection refused", "The server refused the connection, nothing listens on that port"},
    {10064, "Host is down", "The server is down"},
    {10065, "No route to host", "There is no route to the server"},
    {11001, "Host not found", "The server name was not found"},
    {11002, "Non-authoritative host not found", "The server name could not be looked up, try again later"},
    {11003, "Non-recoverable error", "The name server failed"},
    {11004, "Valid name, no data record of requested type",
     "The server name has no address of the kind wanted"},
};

} // namespace

QString WSocketErrorDescEx(int code, TSocketErrs style)
{
    // A linear search over the table; the style only picks which of the two texts of the matching
    // row is returned.
    for (const ErrorText &e : kErrors) {
        if (e.code == code)
            return QString::fromLatin1(style == wsErrFriendly ? e.friendly : e.tech);
    }
    // No row holds 0, so success is tested only after the search fails.
    if (code == 0)
        return u"No error"_s;
    // Any other code: 12002 gives "Unknown error #12002" in the technical style, but only "Unknown
    // error" in the friendly one, which leaves the number out.
    return u"Unknown error"_s + (style == wsErrFriendly ? QString() : u" #"_s + QString::number(code));
}

QString WSocketErrorDesc(int code)
{
    // Always the technical text, whatever a socket's SocketErrs says.
    return WSocketErrorDescEx(code, wsErrTech);
}

int WSocketErrorFromErrno(int err)
{
    // Several errno values share one number where the program treats them alike: EACCES and EPERM
    // both give 10013, EMFILE and ENFILE 10024, ENOBUFS and ENOMEM 10055.
    switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;   // writing to a peer that reset: Winsock says reset
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // Unlisted values land in 12000 to 12999, so they never equal a tested number: errno 95 gives
    // 12095, while a negative value or one of 1000 or more gives 12999. None of these has a row in
    // kErrors.
    default: return 12000 + (err > 0 && err < 1000 ? err : 999);   // outside the numbers tested
    }
}

QString NetExceptionClassName(const std::exception &e)
{
    // The tests run in this order and the first match names the class; any other exception is
    // reported as plain "Exception".
    if (dynamic_cast<const ESocketException *>(&e))
        return u"ESocketException"_s;
    if (dynamic_cast<const ESslContextException *>(&e))
        return u"ESslContextException"_s;
    if (dynamic_cast<const EAbort *>(&e))
        return u"EAbort"_s;
    return u"Exception"_s;
}
