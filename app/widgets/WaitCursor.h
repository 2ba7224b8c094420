// WaitCursor: the program-wide wait cursor, shown once however often a busy state is reported.
#pragma once

class TWaitCursor {
public:
    // Shows the wait cursor when `busy` and it is not shown yet; takes it back when it was.
    void Set(bool busy);

private:
    bool m_shown = false;
};
