/*
 * Maps a stored level number onto the context's security choice; level 9 and any number outside 0
 * to 14 fall to the context's default.
 */
#include "security/CliSecurity.h"

TSslCliSecurity CliSecurityFor(int level)
{
    switch (level) {
    case 0: return sslCliSecIgnore;
    case 1: return sslCliSecNone;
    case 2: return sslCliSecSsl3;
    case 3: return sslCliSecTls1;
    case 4: return sslCliSecTls11;
    case 5: return sslCliSecTls12;
    case 6: return sslCliSecTls13;
    case 7: case 8: case 10: return sslCliSecBackward;
    case 11: case 12: return sslCliSecHigh;
    case 13: return sslCliSecHigh128;
    case 14: return sslCliSecHigh192;
    default: return sslCliSecDefault;
    }
}
