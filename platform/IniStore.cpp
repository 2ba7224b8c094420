/*
 * Keeps an INI file in memory as ordered sections of ordered key/value entries, each level with a
 * hash index on case-folded names, so lookups ignore case while the first spelling seen is kept
 * for writing. Reload reads the file through OpenRegularFile and parse builds the structure; the
 * Write methods change it and set m_modified; UpdateFile serializes with CR LF and saves through
 * SaveFileAtomically. Names pass through iniName both from callers and from the file, and values
 * lose their line breaks, so what is written reads back under the same names.
 */
#include "IniStore.h"

#include "SecureFiles.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

// Case folding is the key of both indexes, so "Key" and "KEY" name the same entry.
QString fold(QStringView s) { return s.toString().toCaseFolded(); }

// A value can never carry a line break into the file: it would add keys.
QString oneLine(const QString &s)
{
    // E.g. "a\r\nb" becomes "a  b".
    if (!s.contains(u'\r') && !s.contains(u'\n'))
        return s;
    QString out = s;
    out.replace(u'\r', u' ').replace(u'\n', u' ');
    return out;
}

constexpr char16_t kByteOrderMark = 0xFEFF;

// The one rule for section and key names, applied alike to what callers pass and to what a
// file holds: line breaks become blanks, byte-order marks go, surrounding blanks go.
QString iniName(QStringView name)
{
    QString out = oneLine(name.toString());
    out.remove(QChar(kByteOrderMark));
    return out.trimmed();
}

// A key line must never read back as a section line or as another key.
bool validKey(const QString &key) { return !key.isEmpty() && !key.startsWith(u'[') && !key.contains(u'='); }

} // namespace

IniStore::IniStore(QString fileName) : m_fileName(std::move(fileName))
{
    // Loads at once; a read failure leaves the store empty with the reason in m_readError.
    Reload();
}

// An empty file name gives a purely in-memory store; a missing file is an empty store and counts
// as success, while a dangling symlink still goes to OpenRegularFile to be judged.
bool IniStore::Reload()
{
    Clear();
    m_readError.clear();
    m_modified = false;
    if (m_fileName.isEmpty())
        return true;
    QFile f;
    if (!QFileInfo(m_fileName).exists() && !QFileInfo(m_fileName).isSymLink())
        return true;
    if (!OpenRegularFile(f, m_fileName, QIODevice::ReadOnly, &m_readError))
        return false;
    parse(f.readAll());
    // Clear inside parse may set m_modified, so it is reset here: a freshly read file is
    // unmodified.
    m_modified = false;
    return true;
}

// Lines before the first section are ignored; a "[" line lacking "]" is dropped and later keys
// stay in the previous section. Repeated sections merge, and a repeated key keeps its first
// spelling and position but takes the last value. The value is everything after the first "=",
// untrimmed: "Name = x" gives key "Name" and value " x".
void IniStore::parse(const QByteArray &data)
{
    Clear();
    QByteArrayView all(data);
    if (all.startsWith("\xEF\xBB\xBF"))
        all = all.sliced(3);
    Section *current = nullptr;
    qsizetype pos = 0;
    while (pos < all.size()) {
        qsizetype end = all.indexOf('\n', pos);
        if (end < 0)
            end = all.size();
        QByteArrayView raw = all.sliced(pos, end - pos);
        pos = end + 1;
        if (raw.endsWith('\r'))
            raw.chop(1);
        QString line = QString::fromUtf8(raw);
        qsizetype lead = 0;   // a mark inside the file (files joined together) starts no name
        while (lead < line.size() && (line[lead] == QChar(kByteOrderMark) || line[lead].isSpace()))
            ++lead;
        line.remove(0, lead);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(u'[')) {
            if (trimmed.endsWith(u']'))
                current = &sectionFor(QStringView(trimmed).sliced(1, trimmed.size() - 2));
            continue;   // a line starting with "[" is never a key
        }
        const qsizetype eq = line.indexOf(u'=');
        // eq of 0 means an empty key, e.g. a line "=x".
        if (eq <= 0 || current == nullptr)
            continue;   // comments and stray lines carry no value
        const QString key = iniName(QStringView(line).left(eq));
        if (!validKey(key))
            continue;
        const QString folded = fold(key);
        const auto it = current->index.constFind(folded);
        if (it != current->index.cend()) {
            current->entries[*it].value = line.mid(eq + 1);
        } else {
            current->index.insert(folded, current->entries.size());
            current->entries.append({key, line.mid(eq + 1)});
        }
    }
}

// Each section, empty ones included, is written as its header, its entries, then a blank line.
QByteArray IniStore::serialize() const
{
    QByteArray out;
    for (const Section &s : m_sections) {
        out += '[' + s.name.toUtf8() + "]\r\n";
        for (const Entry &e : s.entries)
            out += e.key.toUtf8() + '=' + e.value.toUtf8() + "\r\n";
        out += "\r\n";
    }
    return out;
}

bool IniStore::UpdateFile()
{
    m_writeError.clear();
    const SaveResult r = SaveFileAtomically(m_fileName, serialize());
    // On failure m_modified stays set, so the changes are still marked unsaved.
    if (!r.ok) {
        m_writeError = r.error;
        return false;
    }
    m_modified = false;
    return true;
}

const IniStore::Section *IniStore::findSection(QStringView name) const
{
    const auto it = m_sectionIndex.constFind(fold(iniName(name)));
    return it == m_sectionIndex.cend() ? nullptr : &m_sections[*it];
}

// A missing section is appended at the end; the returned reference is only good until m_sections
// changes again.
IniStore::Section &IniStore::sectionFor(QStringView name)
{
    const QString clean = iniName(name);
    const QString folded = fold(clean);
    const auto it = m_sectionIndex.constFind(folded);
    if (it != m_sectionIndex.cend())
        return m_sections[*it];
    m_sectionIndex.insert(folded, m_sections.size());
    m_sections.append({clean, {}, {}});
    return m_sections.last();
}

QString IniStore::ReadString(QStringView section, QStringView key, const QString &def) const
{
    const Section *s = findSection(section);
    if (s == nullptr)
        return def;
    const auto it = s->index.constFind(fold(iniName(key)));
    return it == s->index.cend() ? def : s->entries[*it].value;
}

// "0x1F" gives 31, "12" gives 12; an empty, missing or non-numeric value gives def.
int IniStore::ReadInteger(QStringView section, QStringView key, int def) const
{
    const QString v = ReadString(section, key, QString()).trimmed();
    bool ok = false;
    const int n = v.startsWith(u"0x", Qt::CaseInsensitive) ? v.sliced(2).toInt(&ok, 16) : v.toInt(&ok, 10);
    return ok ? n : def;
}

bool IniStore::ReadBool(QStringView section, QStringView key, bool def) const
{
    // Any non-zero integer is true; text such as "yes" is no integer, so def decides.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniStore::WriteString(QStringView section, QStringView key, const QString &value)
{
    const QString k = iniName(key);
    if (!validKey(k))
        return;   // such a name could not be read back
    Section &s = sectionFor(section);
    const QString folded = fold(k);
    const auto it = s.index.constFind(folded);
    const QString v = oneLine(value);
    // Writing the value already stored leaves m_modified untouched; an existing key keeps its
    // original spelling.
    if (it != s.index.cend()) {
        if (s.entries[*it].value == v)
            return;
        s.entries[*it].value = v;
    } else {
        s.index.insert(folded, s.entries.size());
        s.entries.append({k, v});
    }
    m_modified = true;
}

void IniStore::WriteInteger(QStringView section, QStringView key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniStore::WriteBool(QStringView section, QStringView key, bool value)
{
    WriteString(section, key, value ? u"1"_s : u"0"_s);
}

bool IniStore::SectionExists(QStringView section) const { return findSection(section) != nullptr; }

bool IniStore::ValueExists(QStringView section, QStringView key) const
{
    const Section *s = findSection(section);
    return s != nullptr && s->index.contains(fold(iniName(key)));
}

QStringList IniStore::ReadSection(QStringView section) const
{
    QStringList keys;
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            keys.append(e.key);
    return keys;
}

QStringList IniStore::ReadSections() const
{
    QStringList names;
    for (const Section &s : m_sections)
        names.append(s.name);
    return names;
}

void IniStore::EraseSection(QStringView section)
{
    const auto sit = m_sectionIndex.constFind(fold(iniName(section)));
    if (sit == m_sectionIndex.cend())
        return;
    // Removing shifts the positions of later sections, so the whole index is rebuilt.
    m_sections.removeAt(*sit);
    rebuildIndex();
    m_modified = true;
}

void IniStore::Clear()
{
    // Only clearing a non-empty store marks it modified.
    if (!m_sections.isEmpty())
        m_modified = true;
    m_sections.clear();
    m_sectionIndex.clear();
}

void IniStore::rebuildIndex()
{
    m_sectionIndex.clear();
    for (qsizetype i = 0; i < m_sections.size(); ++i)
        m_sectionIndex.insert(fold(m_sections[i].name), i);
}
