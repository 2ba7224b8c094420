// PrintToFile: printing whose "print to file" never writes through what lies under the chosen
// name: the pages are made in a private temporary folder and put in place by the safe save.
#pragma once

#include <QString>

#include <functional>

class QPrinter;

// Runs `print` on the printer the print dialog set up. When the dialog chose a file, the pages go
// to a temporary file of the user's own first (in a work folder of the program's in the temporary
// files' folder) and then replace the chosen name whole, so a link or FIFO someone planted there
// is replaced, never written through nor waited on. A draft the printer did not write whole (a
// full temporary folder) never takes the name. The empty text, or why the file could not be
// written.
[[nodiscard]] QString PrintSafely(QPrinter &printer, const std::function<void(QPrinter &)> &print);
