// helpwin: the help window, which shows the program's help file at the section of a help context.
#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;
class QUrl;

// A window of its own showing "tarvolin.html": one page whose sections carry the anchors of the
// help contexts. Links inside the page move to their section; the page loads nothing else.
class THelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget *parent = nullptr);

    // Shows the help file at the section of `context` (0: the contents at the top); false when
    // the file cannot be read.
    [[nodiscard]] bool ShowContext(const QString &helpFile, int context);
    // The anchor of the section shown last, empty for the contents.
    [[nodiscard]] QString CurrentAnchor() const { return m_anchor; }

    QTextBrowser *HelpText = nullptr;

private:
    void followLink(const QUrl &url);
    void goTo(const QString &anchor);

    QString m_loaded;   // the file the page was read from
    QString m_anchor;
};
