// XML files as the script's XML table reads them, within the bounds that
// keep TinyXML's recursion and attribute checks safe.
//
// Input: [selector][text]. Selector (mod 2):
// 0  the text is a file, read by the table's loader; a document it accepts is
//    no deeper than the bound, has no element with more attributes than the
//    bound, and it is printed and deleted (both by recursion) without harm;
// 1  the nesting and attribute counts that guard the loader, against what
//    TinyXML itself builds from the same text: never below it, and equal to
//    it wherever TinyXML parses without error.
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
// Deep and wide enough for what a short input builds; TinyXML's own parse of
// the text must stay within the stack and its attribute checks quick.
const size_t kCountLimit = 2000;

void Fail(const char *what)
{
	std::fprintf(stderr, "xml: %s\n", what);
	std::abort();
}

// The deepest element, the root being 1, and the most attributes on one
// element, walked without recursion.
struct TreeExtent
{
	size_t depth;
	size_t attributes;
};

TreeExtent MeasureTree(const TiXmlNode *top)
{
	size_t deepest = 0;
	size_t most = 0;
	size_t depth = 0;
	const TiXmlNode *node = top->FirstChild();
	while (node)
	{
		if (const TiXmlElement *element = node->ToElement())
		{
			deepest = std::max(deepest, depth + 1);
			size_t attributes = 0;
			for (const TiXmlAttribute *a = element->FirstAttribute(); a; a = a->Next())
				attributes++;
			most = std::max(most, attributes);
		}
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
	return {deepest, most};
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
	TreeExtent extent = MeasureTree(&document);
	if (extent.depth > kXmlMaxDepth)
		Fail("a loaded tree is deeper than the bound");
	if (extent.attributes > kXmlMaxAttributes)
		Fail("a loaded element has more attributes than the bound");
	TiXmlPrinter printer;
	document.Accept(&printer);
}

void CheckCount(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
	// The loader hands its texts on with zero bytes behind them.
	text.append(4, '\0');
	XmlExtent counted = MeasureXml(text.c_str(), kCountLimit, kCountLimit);
	if (counted.depth > kCountLimit || counted.attributes > kCountLimit)
		return; // the loader would refuse it
	TiXmlDocument document;
	document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
	TreeExtent built = MeasureTree(&document);
	if (counted.depth < built.depth)
		Fail("the nesting count is below what TinyXML builds");
	if (counted.attributes < built.attributes)
		Fail("the attribute count is below what TinyXML builds");
	if (!document.Error() && counted.depth != built.depth)
		Fail("the nesting count differs from a tree that parsed");
	if (!document.Error() && counted.attributes != built.attributes)
		Fail("the attribute count differs from a tree that parsed");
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
