# Sorts ThreadSanitizer's reports (read from every file named on the command line) into Qt's own
# hand-offs and races in our code. Qt is not built with the sanitizer, so the semaphores and wait
# conditions that order a queued call or the end of a thread are invisible to it. A report is set
# aside as Qt's own when one of its two accesses is made by Qt's machinery: its first or second
# frame (past the sanitizer's own) lies in a Qt library or the event loop Qt runs on (glib), a Qt
# header (a queued call's functor read, run or freed) or moc's code (a thread object read as its
# thread ends). But a field of one of our own objects (a QString member, say) is read and written
# through Qt's inline code too: when on both sides the first frame past the inline headers (Qt's
# and the C++ library's) is our own code, both accesses are ours whatever the top frames are, and
# the report is kept, unless the memory is the call's own functor: a block that Qt's inline code
# for a queued call made (a slot object wrapping our lambda), whose captures our lambda reads as Qt
# runs it in the other thread. Every report kept is counted as ours and printed whole.
function qtframe(line) { return line ~ /libQt6|libglib|qt6\/QtCore\/|_autogen\/.*moc_/ }
# A frame of the inline code our code calls (Qt's and the C++ library's headers): passed over.
function inlineframe(line) { return line ~ /\/usr\/include\// }
# A frame of our own sources (not moc's generated code, not a library).
function ownframe(line) { return line ~ /\/(app|mailproto|netpack|platform|utility|tests|bench|fuzz)\/[^ ]*\.(cpp|h):[0-9]/ && line !~ /_autogen\// }
# The frame past the allocator that made the block the report is about: Qt's slot-object code.
function qtcallframe(line) { return line ~ /qt6\/QtCore\/qobjectdefs(_impl)?\.h:[0-9]/ }
function flush() {
    if (!inrep) return
    if ((qt[1] || qt[2]) && (!(own[1] && own[2]) || qtcall)) aside++
    else { ours++; printf "%s", rep }
    inrep = 0
}
/^WARNING: ThreadSanitizer/ { flush(); inrep = 1; rep = ""; acc = 0; qt[1] = qt[2] = 0; own[1] = own[2] = 0; qtcall = 0 }
inrep { rep = rep $0 "\n" }
inrep && /^  (Read|Write|Atomic|Previous)/ && acc < 2 { acc++; depth = 0; past = 0; next }
inrep && acc >= 1 && acc <= 2 && /^    #[0-9]/ && !/libtsan/ {
    if (depth < 2 && qtframe($0)) qt[acc] = 1
    depth++
    # The first frame past the inline headers decides whose object the access touched.
    if (!past && !inlineframe($0)) { past = 1; own[acc] = ownframe($0) }
}
/^  (Location|Mutex|Thread)/ { acc = 3 }
inrep && /^  Location is heap block/ { acc = 4; next }
inrep && acc == 4 && /^    #[0-9]/ && !/libtsan/ { qtcall = qtcallframe($0); acc = 3 }
/^SUMMARY: ThreadSanitizer/ { flush() }
END { flush(); printf "reports: %d set aside as Qt's own hand-offs, %d in our code\n", aside, ours }
