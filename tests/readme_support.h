// Helpers of the tests that read their settings out of README.md, so that
// the document and what is tested cannot drift apart, and makers of small
// archives of the README's types with the tools that write them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"

namespace pellax::testing {

// The lines of README.md.
std::vector<std::string> readmeLines();

// The lines of README.md that begin with prefix, inside code blocks.
std::vector<std::string> codeLinesStartingWith(const std::string& prefix);

// The code block that follows the line holding marker.
std::string codeBlockAfter(const std::string& marker);

// The text of the first .nf/.fi block after the line holding marker in the
// man page docs/page, roff's escapes \e, \- and \& read as what they print
// (any other escape is a test failure): a sample that the man page carries.
std::string manPageBlockAfter(const std::string& page,
                              const std::string& marker);

// The archiver table: "| Name | `EXT COMMAND` |" rows, as (EXT, COMMAND).
std::vector<std::pair<std::string, std::string>> archiverRows();

// An LHA archive of one stored (-lh0-) entry, level 0 header: the lhasa
// package only extracts, so the tests write the format themselves.
std::string lzhArchive(const std::string& name, const std::string& data);

// Makes an archive of type extension (ZIP, RAR, 7Z, ARJ or LZH) at
// host.at(relative) holding one file, with the tool that makes such
// archives; false for another type. unar recognises an archive by its
// content, so a ZIP stands in for the RAR format, which no free tool writes.
bool makeArchive(HostFixture& host, const std::string& extension,
                 const std::string& relative, const std::string& member,
                 const std::string& content);

}  // namespace pellax::testing
