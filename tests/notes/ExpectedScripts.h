#pragma once

#include <QString>

// The runner's script texts written out by hand, to compare the built ones against whole.
// (Kept out of the test sources: moc cannot read multi-line raw strings.)
namespace ExpectedScripts {
QString folderList();
// Script 3 for the folder named: Team "A"
QString folderTestTeamA();
// Script 4a and the two ends of script 4b around the folder literal, for the path
// /tmp/a "b".m4a, the title T\1 and the body L1 <CR LF> L2.
QString createInDefault();
QString createInFolderHead();
QString createInFolderTail();
} // namespace ExpectedScripts
