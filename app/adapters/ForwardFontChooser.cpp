/*
 * Forwards to *Target's chooser at call time; a null chooser gives no font.
 */
#include "adapters/ForwardFontChooser.h"


std::optional<QFont> ForwardFontChooser::ChooseFont(QWidget *parent, const QFont &initial)
{
    return *Target ? (*Target)->ChooseFont(parent, initial) : std::nullopt;
}
