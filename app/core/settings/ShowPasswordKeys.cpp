/*
 * Counts how many keys of the five-key sequence were typed in a row, ignoring modifier keys, and
 * reports the press that completes it.
 */
#include "settings/ShowPasswordKeys.h"

#include <Qt>

#include <array>

namespace {

constexpr std::array<int, 5> kSequence{Qt::Key_F12, Qt::Key_S, Qt::Key_H, Qt::Key_O, Qt::Key_W};

} // namespace

bool ShowPasswordKeys::KeyDown(int key)
{
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta)
        return false;   // held with the letters, not part of the sequence
    if (key == kSequence[static_cast<size_t>(m_matched)])
        ++m_matched;
    else
        m_matched = key == kSequence[0] ? 1 : 0;
    if (m_matched < static_cast<int>(kSequence.size()))
        return false;
    // Reset after a match, so showing the passwords again needs the whole sequence typed again.
    m_matched = 0;
    return true;
}
