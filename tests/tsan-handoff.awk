# Sorts ThreadSanitizer's reports (read from every file named on the command line) into Qt's own
# hand-offs and races in our code. Qt is not built with the sanitizer, so the semaphores and wait
# conditions that order a queued call or the end of a thread are invisible to it. A report is set
# aside as Qt's own when one of its two accesses is made by Qt's machinery: its first or second
# frame (past the sanitizer's own) lies in a Qt library or the event loop Qt runs on (glib), a Qt
# header (a queued call's functor read, run or freed) or moc's code (a thread object read as its
# thread ends). Every other report
# is counted as ours and printed whole.
function qtframe(line) { return line ~ /libQt6|libglib|qt6\/QtCore\/|_autogen\/.*moc_/ }
function flush() {
    if (!inrep) return
    if (qt[1] || qt[2]) aside++
    else { ours++; printf "%s", rep }
    inrep = 0
}
/^WARNING: ThreadSanitizer/ { flush(); inrep = 1; rep = ""; acc = 0; qt[1] = qt[2] = 0 }
inrep { rep = rep $0 "\n" }
inrep && /^  (Read|Write|Atomic|Previous)/ && acc < 2 { acc++; depth = 0; next }
inrep && acc >= 1 && acc <= 2 && /^    #[0-9]/ && !/libtsan/ { if (depth < 2 && qtframe($0)) qt[acc] = 1; depth++ }
/^  (Location|Mutex|Thread)/ { acc = 3 }
/^SUMMARY: ThreadSanitizer/ { flush() }
END { flush(); printf "reports: %d set aside as Qt's own hand-offs, %d in our code\n", aside, ours }
