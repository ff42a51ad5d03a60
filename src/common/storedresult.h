// The result files that the library keeps for later calls and later processes (the PCI summary, the
// IPMI sensor summary, the CIM logical devices) are read back only when they are what it wrote: a
// regular file, reached without a final symbolic link, owned by this process's user or by root, and
// holding the document's own root element. The write directory or the current directory may be one
// that other local users can write to, and anything else there may have been planted (a FIFO that
// would hold the reader, and the summary's semaphore, for ever; a link to a file that the caller may
// read and they may not). Such a file counts as absent: the document is built again, and its save
// replaces the name by a rename.
#pragma once

#include <optional>
#include <string>

#include "common/xmlobject.h"

// The bytes of a stored result file, or none when there is no such file to trust.
std::optional<std::string> ReadStoredResultText(const std::string& path);

// Loads a stored summary whose root is a `structure` of that name attribute. False, with the
// document left as it was, when the file is not to be trusted, is empty or blank, does not parse
// (cut by a writer that died, or by something outside), or holds another document.
bool LoadStoredSummaryFile(const std::string& path, const std::string& summary_name, XmlObject& summary);
