#pragma once

#include <QString>

// Text from outside Parlotte (application and device names from the sound server, folder and
// file names, paths, error texts) made fit to show among our own: shown as typed, never as
// markup, cut to a sane length, and without the bidirectional controls that would reorder what
// surrounds it. Whatever is matched or stored keeps the original; only what is shown goes
// through here. Any thread.
namespace OutsideText {

// Longer names end in "…" after this many characters.
constexpr qsizetype kNameLength = 100;
// The same for a whole message or path.
constexpr qsizetype kMessageLength = 1000;

// A name on one line: bidirectional controls removed, other control characters (line breaks
// too) turned into spaces, cut to maxLength characters.
QString name(const QString& text, qsizetype maxLength = kNameLength);
// A message: as name(), but its line breaks stay.
QString message(const QString& text, qsizetype maxLength = kMessageLength);

// &, < and > as entities, for markup that shows text as it is (notification bodies).
QString escaped(const QString& text);
// For a button's label: "&" doubled, so no letter of a name becomes a shortcut.
QString withoutMnemonic(const QString& text);
// A tool tip that Qt shows as it is (text that looks like HTML would be rendered), as message().
QString toolTip(const QString& text);

} // namespace OutsideText
