#include "firmwarearchive.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "qv_file.h"
#include "qv_process.h"
#include "qv_root.h"

namespace {

const char kTar[] = "/bin/tar";
// A listing cut at this length is not trusted.
const size_t kMaxListing = size_t(32) << 20;
// Kinds as the listing's first letter: file, folder, symbolic link, hard link, devices,
// pipe.
const char kKinds[] = "-dlhcbp";

struct Member {
    char kind;
    std::string name;
    std::string target;  // of a link
};

using Components = std::vector<std::string>;

// Reads the C-quoted text (tar's --quoting-style=c) that starts at *pos; false when
// there is none.
bool unquote(const std::string& line, size_t* pos, std::string* text) {
    if (*pos >= line.size() || line[*pos] != '"')
        return false;
    text->clear();
    for (size_t i = *pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            text->push_back(c);
            continue;
        }
        if (++i == line.size())
            return false;
        c = line[i];
        if (c >= '0' && c <= '7') {
            int value = 0;
            for (int n = 0; n < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++n)
                value = value * 8 + (line[i++] - '0');
            --i;
            text->push_back(static_cast<char>(value));
            continue;
        }
        // Letters for control characters; any other escaped character stands for itself.
        static const char kLetters[] = "abfnrtv";
        static const char kControls[] = "\a\b\f\n\r\t\v";
        const char* letter = c ? std::strchr(kLetters, c) : nullptr;
        text->push_back(letter ? kControls[letter - kLetters] : c);
    }
    return false;
}

// One line of "tar -tv --numeric-owner --quoting-style=c": mode, owner, size, date and
// time, the quoted name, then ` -> "target"` or ` link to "target"` for links. Nothing
// before the name holds a quote.
bool parseLine(const std::string& line, Member* member) {
    size_t pos = line.find('"');
    if (line.empty() || pos == std::string::npos || !unquote(line, &pos, &member->name))
        return false;
    member->kind = line[0];
    member->target.clear();
    if (pos == line.size())
        return member->kind != 'l' && member->kind != 'h';
    const char* arrow = member->kind == 'l' ? " -> " : member->kind == 'h' ? " link to " : nullptr;
    if (!arrow || line.compare(pos, std::strlen(arrow), arrow) != 0)
        return false;
    pos += std::strlen(arrow);
    return unquote(line, &pos, &member->target) && pos == line.size();
}

// The components of a name; "." and empty ones dropped, ".." kept.
Components split(const std::string& name) {
    Components parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

std::string joined(const Components& parts, size_t count) {
    std::string name;
    for (size_t i = 0; i < count; ++i)
        name += (i ? "/" : "") + parts[i];
    return name;
}

bool hasDotDot(const Components& parts) {
    for (const std::string& part : parts)
        if (part == "..")
            return true;
    return false;
}

// True when a folder on the way to the last component is a symbolic link of the archive.
bool throughLink(const Components& parts, const std::set<std::string>& links) {
    for (size_t n = 1; n < parts.size(); ++n)
        if (links.count(joined(parts, n)))
            return true;
    return false;
}

// True when the symbolic link at parts resolves inside the folder, read step by step
// from its own folder without passing through another link of the archive (whose
// target would move the steps after it).
bool linkStaysInside(const Components& parts, const std::string& target,
                     const std::set<std::string>& links) {
    if (target.empty() || target[0] == '/')
        return false;
    Components at(parts.begin(), parts.end() - 1);
    const Components steps = split(target);
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(steps[i]);
        if (i + 1 < steps.size() && links.count(joined(at, at.size())))
            return false;
    }
    return true;
}

// Why the members may not be unpacked; "" when they all stay inside.
std::string refusal(const std::vector<Member>& members, ArchiveLinks judged) {
    std::set<std::string> links;
    for (const Member& m : members) {
        const Components parts = split(m.name);
        if (m.kind == 'l')
            links.insert(joined(parts, parts.size()));
    }
    for (const Member& m : members) {
        const std::string member = "member \"" + m.name + "\"";
        if (m.kind == '\0' || !std::strchr(kKinds, m.kind))
            return member + " is of an unknown kind";
        if (m.name.empty() || m.name[0] == '/')
            return member + " has no relative name";
        const Components parts = split(m.name);
        if (hasDotDot(parts))
            return member + " climbs out of the folder";
        if (throughLink(parts, links))
            return member + " lies behind a symbolic link";
        if (m.kind == 'l' && (parts.empty() || (judged == ArchiveLinks::Inside &&
                                                !linkStaysInside(parts, m.target, links))))
            return member + " links to \"" + m.target + "\" outside the folder";
        if (m.kind == 'h') {
            const Components target = split(m.target);
            if (parts.empty() || m.target.empty() || m.target[0] == '/' || target.empty() ||
                hasDotDot(target) || throughLink(target, links))
                return member + " links to \"" + m.target + "\" outside the folder";
            if (links.count(joined(target, target.size())))
                return member + " is a hard link to the symbolic link \"" + m.target + "\"";
        }
    }
    return "";
}

}  // namespace

int checkArchiveMembers(const std::string& archive, const char* filter, std::string* refused,
                        ArchiveLinks links) {
    std::string why;
    RunOptions options;
    options.capture_output = true;
    options.max_output = kMaxListing;
    options.environment = {"LC_ALL=C"};  // " link to " untranslated
    // -P lists the names as stored, before tar strips leading "/" and "../" itself;
    // numeric owners keep quotes out of the fields before the name.
    const RunResult r = qv_run({kTar, "-P", "--numeric-owner", "--quoting-style=c",
                                std::string("-tv") + filter + "f", qv_path(archive)},
                               options);
    int result = 0;
    if (!r.ok()) {
        why = "tar could not list it";
        result = r.exit_code != 0 ? r.exit_code : -1;
    } else if (r.output.size() >= kMaxListing) {
        why = "its listing is too long";
        result = 2;
    } else {
        std::vector<Member> members;
        size_t start = 0;
        while (start < r.output.size() && why.empty()) {
            size_t end = r.output.find('\n', start);
            if (end == std::string::npos)
                end = r.output.size();
            Member member;
            if (parseLine(r.output.substr(start, end - start), &member))
                members.push_back(member);
            else
                why = "unreadable listing line \"" + r.output.substr(start, end - start) + "\"";
            start = end + 1;
        }
        if (why.empty())
            why = refusal(members, links);
        result = why.empty() ? 0 : 2;
    }
    if (refused)
        *refused = why;
    return result;
}

bool emptyUnpackFolder(const char* folder) {
    namespace fs = std::filesystem;
    const fs::path path = qv_path(folder);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::exists(status) && !fs::is_directory(status) && !fs::remove(path, ec))
        return false;
    fs::create_directories(path, ec);
    return !ec && qv_empty_real_folder(path) && fs::is_empty(path, ec);
}
