/*
 * Reads back stored result files and accepts a summary only after three steps: the file is
 * readable as an own result, its text parses, and its root is the expected one.
 */
#include "common/storedresult.h"

#include <sys/stat.h>

#include <stdexcept>

#include "common/log.h"
#include "common/windows/files.h"

std::optional<std::string> ReadStoredResultText(const std::string& path) {
    std::optional<std::string> text = ReadRegularFile(path, FileOrigin::kOwnResult);
    struct stat status;
    // lstat looks at the name itself, not at a link's target. A name that does not exist is thus
    // passed over silently, and only something present but refused is logged.
    if (!text && lstat(path.c_str(), &status) == 0)
        LogMessage(
            "%s is no result file of this user (a link, a file of another user or no regular file): "
            "taken as absent\n",
            path.c_str());
    return text;
}

bool LoadStoredSummaryFile(const std::string& path, const std::string& summary_name, XmlObject& summary) {
    const std::optional<std::string> text = ReadStoredResultText(path);
    if (!text) return false;
    // Parsing goes into a local document, so a failure cannot touch the caller's.
    XmlObject stored;
    try {
        stored.SetXmlText(*text);
    } catch (const std::runtime_error& error) {
        LogMessage("%s does not parse (%s): building it again\n", path.c_str(), error.what());
        return false;
    }
    if (stored.GetName() != "structure" || stored.GetAttributeValue("name", "") != summary_name) {
        if (!stored.GetName().empty())
            LogMessage("%s holds another document than the summary: building it again\n", path.c_str());
        return false;
    }
    summary = stored;
    return true;
}
