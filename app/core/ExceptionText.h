// ExceptionText: an exception as the status line, the log and the debug window show it. The line
// clients' exceptions are known by the client base (LineCliExceptionMessage); this adds only
// the trimming and the text for an exception of no known kind.
#pragma once

#include "LineCli.h"

#include <QString>

#include <exception>

[[nodiscard]] inline QString ExceptionText(const std::exception &e)
{
    return LineCliExceptionMessage(e).trimmed();
}

// The text of the exception being handled; call only inside a catch block.
[[nodiscard]] inline QString CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return ExceptionText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
