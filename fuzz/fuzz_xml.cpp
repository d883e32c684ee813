// XML files as the script's XML table reads them, within the bounds that
// keep TinyXML's recursion safe.
//
// Input: [selector][text]. Selector (mod 2):
// 0  the text is a file, read by the table's loader; a document it accepts is
//    no deeper than the bound, and it is printed and deleted (both by
//    recursion) without harm;
// 1  the nesting count that guards the loader, against what TinyXML itself
//    builds from the same text: never below it, and equal to it wherever
//    TinyXML parses without error.
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/FuzzSupport.h"
#include "scripttables/XMLLoad.h"

namespace
{

const char *const kFile = "input.xml";
// Deep enough for what a short input builds; TinyXML's own parse of the text
// must stay within the stack.
const size_t kCountLimit = 2000;

void Fail(const char *what)
{
	std::fprintf(stderr, "xml: %s\n", what);
	std::abort();
}

// The deepest element, the root being 1, walked without recursion.
size_t TreeDepth(const TiXmlNode *top)
{
	size_t deepest = 0;
	size_t depth = 0;
	const TiXmlNode *node = top->FirstChild();
	while (node)
	{
		if (node->ToElement())
			deepest = std::max(deepest, depth + 1);
		if (node->FirstChild())
		{
			depth++;
			node = node->FirstChild();
			continue;
		}
		while (node && node != top && !node->NextSibling())
		{
			node = node->Parent();
			depth--;
		}
		node = node && node != top ? node->NextSibling() : nullptr;
	}
	return deepest;
}

void CheckLoad(const uint8_t *data, size_t size)
{
	FuzzSupport::WriteFile(kFile, data, size);
	TiXmlDocument document(kFile);
	if (!LoadXmlDocument(document, kFile))
	{
		if (document.FirstChild())
			Fail("a refused file left a tree");
		return;
	}
	if (TreeDepth(&document) > kXmlMaxDepth)
		Fail("a loaded tree is deeper than the bound");
	TiXmlPrinter printer;
	document.Accept(&printer);
}

void CheckCount(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
	// The loader hands its texts on with zero bytes behind them.
	text.append(4, '\0');
	size_t counted = XmlNestingDepth(text.c_str(), kCountLimit);
	if (counted > kCountLimit)
		return; // the loader would refuse it
	TiXmlDocument document;
	document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
	size_t built = TreeDepth(&document);
	if (counted < built)
		Fail("the nesting count is below what TinyXML builds");
	if (!document.Error() && counted != built)
		Fail("the nesting count differs from a tree that parsed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	FuzzSupport::MakePathArgumentsAbsolute(argc, argv);
	FuzzSupport::EnterScratchDirectory("yox-fuzz-xml");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	if (data[0] % 2 == 0)
		CheckLoad(data + 1, size - 1);
	else
		CheckCount(data + 1, size - 1);
	return 0;
}
