// The nesting count that guards loads against TinyXML itself: it must never
// be below the depth of the tree that TinyXML builds from the same text, and
// must equal it wherever TinyXML parses without error. Comments, CDATA,
// quoted values, declarations and multi-byte characters can hide or fake end
// tags; the fixed cases show each, the generated ones mix them.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "scripttables/XMLLoad.h"

namespace
{

// Deep enough for these texts; the parse of each stays small.
size_t TreeDepth(const TiXmlNode *node, size_t depth)
{
	size_t deepest = depth;
	for (const TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling())
	{
		if (child->ToElement())
			deepest = std::max(deepest, TreeDepth(child, depth + 1));
	}
	return deepest;
}

void ExpectCountCovers(const std::string &text)
{
	std::string padded = text;
	padded.append(4, '\0');
	size_t counted = XmlNestingDepth(padded.c_str(), 1000);
	TiXmlDocument document;
	document.Parse(padded.c_str());
	size_t built = TreeDepth(&document, 0);
	EXPECT_GE(counted, built) << "[" << text << "]";
	if (!document.Error())
	{
		EXPECT_EQ(counted, built) << "[" << text << "]";
	}
}

TEST(XmlNestingDepth, CoversWhatTinyXmlBuilds)
{
	const char *const fixed[] = {
	    "<a><b/><c><d>text</d></c></a>",
	    "<a><!-- </a></a> --><b><c/></b></a>",
	    "<!-- <a><b><c> --><a/>",
	    "<a><![CDATA[</a><b>]]><b><c/></b></a>",
	    "<a x='</a>' y=\"<b>\"><b/></a>",
	    "<?xml version=\"1.0\"?><a>\xE0</a><b><c/></b>",
	    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE0</a><b><c/></b>",
	    "\xEF\xBB\xBF<a>\xC3</a><b/>",
	    "<?xml version=\"</a>\"?><a><b/></a>",
	    "<?xml other=\"<a><b>\"?><a/>",
	    "<!DOCTYPE a [ <!ENTITY x \"<b>\"> ]><a><b/></a>",
	    "<a x=\"\xE0\"><b/></a>",
	    "<a>&#x41;<b>&amp;</b></a>",
	    "</a><a><b/></a>",
	    "<a></a ><b></b\n>",
	};
	for (const char *text : fixed)
		ExpectCountCovers(text);

	// Balanced tags with pieces of everything else between them.
	const char *const pieces[] = {
	    "<!--", "-->", "<![CDATA[", "]]>", "\"", "'", "=", " ", "\n", ">", "/>", "<!", "<?", "<", "</", "x",
	    "<?xml version=\"1.0\"?>", "<?xml encoding='latin1'?>", "<?xml version=\"</a>\"?>", "<!-- </a> -->",
	    "<![CDATA[</a>]]>", "<a x='</a>'/>", "<a x=\"\xE0\">", "\xE0", "\xC3", "\xF0", "\xE0<", "\xEF\xBB\xBF",
	    "&#x41;", "&amp;", "&#", "<e/>", "<\xC3\xA9/>", "<_c>", "</_c>", "<b",
	};
	const char *const opens[] = {"<a>", "<b k=\"v\">", "<c\n>"};
	const char *const closes[] = {"</a>", "</b >", "</c>"};
	const size_t pieceCount = sizeof(pieces) / sizeof(pieces[0]);
	std::mt19937 random(20240601);
	for (int i = 0; i < 20000 && !HasFailure(); i++)
	{
		std::string text;
		std::vector<unsigned> open;
		for (unsigned step = random() % 60; step > 0; step--)
		{
			unsigned roll = random() % 10;
			if (roll < 4)
			{
				open.push_back(random() % 3);
				text += opens[open.back()];
			}
			else if (roll < 7 && !open.empty())
			{
				text += closes[open.back()];
				open.pop_back();
			}
			else
				text += pieces[random() % pieceCount];
		}
		for (; !open.empty() && random() % 4; open.pop_back())
			text += closes[open.back()];
		ExpectCountCovers(text);
	}
}

} // namespace
