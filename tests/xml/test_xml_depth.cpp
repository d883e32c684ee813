// The nesting and attribute counts that guard loads against TinyXML itself:
// each must never be below what TinyXML builds from the same text (the depth
// of the tree, the most attributes on one element), and must equal it
// wherever TinyXML parses without error. Comments, CDATA, quoted values,
// declarations, processing instructions and multi-byte characters can hide or
// fake end tags and attributes; the fixed cases show each, the generated ones
// mix them.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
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

size_t MostAttributes(const TiXmlNode *node)
{
	size_t most = 0;
	if (const TiXmlElement *element = node->ToElement())
	{
		for (const TiXmlAttribute *a = element->FirstAttribute(); a; a = a->Next())
			most++;
	}
	for (const TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling())
		most = std::max(most, MostAttributes(child));
	return most;
}

void ExpectCountCovers(const std::string &text)
{
	std::string padded = text;
	padded.append(4, '\0');
	size_t counted = XmlNestingDepth(padded.c_str(), 1000);
	size_t attributes = XmlMostAttributes(padded.c_str(), 1000);
	XmlExtent extent = MeasureXml(padded.c_str(), 1000, 1000);
	EXPECT_EQ(extent.depth, counted) << "[" << text << "]";
	EXPECT_EQ(extent.attributes, attributes) << "[" << text << "]";
	TiXmlDocument document;
	document.Parse(padded.c_str());
	size_t built = TreeDepth(&document, 0);
	size_t builtAttributes = MostAttributes(&document);
	EXPECT_GE(counted, built) << "[" << text << "]";
	EXPECT_GE(attributes, builtAttributes) << "[" << text << "]";
	if (!document.Error())
	{
		EXPECT_EQ(counted, built) << "[" << text << "]";
		EXPECT_EQ(attributes, builtAttributes) << "[" << text << "]";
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
	    "<a x='1' y=\"2\" z=3/>",
	    "<a x='a=b' y=\"c>d\" z='=>'><b w=\"'\" v='\"'/></a>",
	    "<a x=\"<b c='1' d='2' e='3'>\"/>",
	    "<a><!-- <b c='1' d='2'> --><![CDATA[<b c='1' d='2' e='3'>]]></a>",
	    "<?pi c='1' d='2' e='3'?><a x='1'/>",
	    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a x='1'/>",
	    "<!DOCTYPE a [ <!ATTLIST a c CDATA '1' d CDATA '2'> ]><a x='1'/>",
	    "<a x='1' x='2' y='3'/>",
	    "<a x='1' y/>",
	    "<a x='1' y='2>",
	    "<a x=1 y=2 z=\"3\"></a>",
	    "<a\nx\n=\n'1'\ty = \"2\"/>",
	    "<a x='&amp;=&gt;' y='&#x3E;'/>",
	};
	for (const char *text : fixed)
		ExpectCountCovers(text);

	// Balanced tags with pieces of everything else between them.
	const char *const pieces[] = {
	    "<!--",
	    "-->",
	    "<![CDATA[",
	    "]]>",
	    "\"",
	    "'",
	    "=",
	    " ",
	    "\n",
	    ">",
	    "/>",
	    "<!",
	    "<?",
	    "<",
	    "</",
	    "x",
	    "<?xml version=\"1.0\"?>",
	    "<?xml encoding='latin1'?>",
	    "<?xml version=\"</a>\"?>",
	    "<!-- </a> -->",
	    "<![CDATA[</a>]]>",
	    "<a x='</a>'/>",
	    "<a x=\"\xE0\">",
	    "\xE0",
	    "\xC3",
	    "\xF0",
	    "\xE0<",
	    "\xEF\xBB\xBF",
	    "&#x41;",
	    "&amp;",
	    "&#",
	    "<e/>",
	    "<\xC3\xA9/>",
	    "<_c>",
	    "</_c>",
	    "<b",
	    " k='v'",
	    " m=\"a=b\"",
	    " n='x>y'",
	    "<f p='1' q='2'/>",
	    "<f p='>' q=\"=\"/>",
	    "<?pi p='1'?>",
	    "<!-- p='1' q='2' -->",
	};
	const char *const opens[] = {"<a>", "<b k=\"v\">", "<c\n>", "<a x='1' y='>' z=\"=\">"};
	const char *const closes[] = {"</a>", "</b >", "</c>", "</a>"};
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
				open.push_back(random() % 4);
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

// An element with count attributes a0="0", a1="1", ...
std::string WithAttributes(size_t count)
{
	std::string text = "<r";
	for (size_t i = 0; i < count; i++)
		text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
	return text + "/>";
}

TEST(XmlMostAttributes, CountsPerElementAndStopsPastTheLimit)
{
	std::string bound = WithAttributes(1000);
	bound.append(4, '\0');
	EXPECT_EQ(XmlMostAttributes(bound.c_str(), 1000), 1000u);
	EXPECT_EQ(XmlMostAttributes(bound.c_str(), 10), 11u);
	std::string two = "<r>" + WithAttributes(600) + WithAttributes(700) + "</r>";
	two.append(4, '\0');
	EXPECT_EQ(XmlMostAttributes(two.c_str(), 1000), 700u);

	// Linear: a million attributes on one element are counted at once (the
	// count stops past the limit, so the limit is set beyond them).
	std::string wide = WithAttributes(1000000);
	wide.append(4, '\0');
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(XmlMostAttributes(wide.c_str(), 2000000), 1000000u);
	EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

} // namespace
