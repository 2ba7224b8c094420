#pragma once
// The text of the exception being handled, for status lines; call only inside a catch block.
#include <QString>

#include <exception>

inline QString CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what()).trimmed();
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
