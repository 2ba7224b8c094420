// ShowPasswordKeys: the hidden key sequence that makes the settings dialogs show passwords.
#pragma once

// Fed with every key press a dialog sees; the sequence must be typed without another key in
// between.
class ShowPasswordKeys {
public:
    // `key` is a Qt::Key value; true when this press completes the sequence.
    bool KeyDown(int key);

private:
    int m_matched = 0;   // keys of the sequence typed so far
};
