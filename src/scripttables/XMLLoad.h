#ifndef YOX_SCRIPTTABLES_XMLLOAD_H
#define YOX_SCRIPTTABLES_XMLLOAD_H

// Reading XML files for the script within bounds that keep TinyXML safe.
// TinyXML builds, prints and deletes a tree by recursion, about 200 bytes of
// stack per level, and reads a whole file into memory; so a file is refused
// when it is larger than kXmlMaxFileSize or nests elements deeper than
// kXmlMaxDepth. Both are far beyond what a game mode keeps in XML (1000 levels
// need about 200 KB of the main thread's 8 MB stack).

#include <cstddef>
#include <string>

class TiXmlDocument;

const size_t kXmlMaxFileSize = 8 * 1024 * 1024;
const size_t kXmlMaxDepth = 1000;

// The text of the file at path as TiXmlDocument::LoadFile hands it to its
// parser; false when the file cannot be read or is out of bounds.
bool ReadXmlWithinBounds(const char *path, std::string &text);

// Reads and parses the file at path into document (which keeps its own name)
// as TiXmlDocument::LoadFile would. False when the file cannot be read, is out
// of bounds or does not parse; the document is then left empty, so that half a
// file can never be saved over the whole.
bool LoadXmlDocument(TiXmlDocument &document, const char *path);

// The deepest element nesting, the root being 1, that TinyXML's parser reaches
// on text, counted without recursion; counting stops once it passes limit.
// Where the parser would stop with an error the count may go on, so it is
// never below what the parser builds.
size_t XmlNestingDepth(const char *text, size_t limit);

#endif
