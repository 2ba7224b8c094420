/*
 * Replaces the holder's lines with the given list.
 */
#include "Stringhl.h"

void TStringHolder::SetStrings(const QStringList &value)
{
    FStrings = value;
}
