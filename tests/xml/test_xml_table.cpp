// The XML table as a game mode sees it: files written and read back, the
// length limits, the answers to bad handles (nil, destroyed, not handles),
// copies, the file test, and hand-written or hostile files.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/LuaHostFixture.h"
#include "scripttables/XMLLoad.h"

namespace
{

// show(...) joins every result with tostring, so that "" is no result and
// "nil" is nil; n(...) counts results (a call that is not the last argument
// gives nil even when it gives no result). N100 and N101 are texts of those lengths; P100 and P101
// paths of those lengths.
const char kHelpers[] = R"lua(
function show(...)
	local parts = {}
	for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
	return table.concat(parts, ",")
end
function n(...) return select("#", ...) end
N100, N101 = string.rep("n", 100), string.rep("n", 101)
P100, P101 = string.rep("p", 96) .. ".xml", string.rep("p", 97) .. ".xml"
)lua";

// Reads the whole file as bytes, with no newline translation. A missing file gives an empty
// string, so a comparison against it fails instead of stopping the test.
std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// The temporary stream truncates the file and is closed at the end of this statement, so the bytes
// are complete on disk before the next Lua chunk loads them. Binary mode keeps bytes such as
// "\r\n" and "\xF0" exactly as given.
void WriteFile(const std::string &path, const std::string &bytes)
{
	std::ofstream(path, std::ios::binary) << bytes;
}

// depth elements, each inside the one before, around a text.
std::string Nested(size_t depth)
{
	// Nested(2) gives the declaration line, then "<n><n>deep</n></n>"; the root counts as one
	// level, so the depth of the tree equals the argument.
	std::string text = "<?xml version=\"1.0\" ?>\n";
	for (size_t i = 0; i < depth; i++)
		text += "<n>";
	text += "deep";
	for (size_t i = 0; i < depth; i++)
		text += "</n>";
	return text;
}

// An element named name with count attributes a0="0", a1="1", ...
std::string WithAttributes(const char *name, size_t count)
{
	// Ends in ">" rather than "/>", so every caller must append the end tag itself.
	// WithAttributes("c", 2) gives "<c a0=\"0\" a1=\"1\">"; attribute ai always holds the value i,
	// so "a999" reads back as "999".
	std::string text = std::string("<") + name;
	for (size_t i = 0; i < count; i++)
		text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
	return text + ">";
}

// Each test starts in a fresh Lua host with globals root (a new document named 'table.xml') and
// child under it. createFile alone writes nothing: the copy test sees no 'table.xml' until
// saveFile runs.
class XmlTableTest : public CLuaHostTest
{
protected:
	void SetUp() override
	{
		CLuaHostTest::SetUp();
		// The helpers must load without results. Lua() joins a chunk's results with commas, which
		// is why the expected texts read like "true,true".
		ASSERT_EQ(Lua(kHelpers), "");
		// ASSERT, so a test never runs against a missing root or child.
		ASSERT_EQ(Lua("root = XML.createFile('table.xml', 'root') child = XML.createNode(root, 'child') "
		              "return show(root ~= nil, child ~= nil)"),
		          "true,true");
	}

	// expected is the comma-joined text of the chunk's results; label only names the case in a
	// failure message.
	struct Case
	{
		const char *label;
		const char *chunk;
		const char *expected;
	};

	// EXPECT rather than ASSERT, so one failing case does not hide the rest. All cases share one
	// Lua state and run in order, so a case may depend on what earlier ones left behind.
	void RunCases(const std::vector<Case> &cases)
	{
		for (const Case &c : cases)
			EXPECT_EQ(Lua(c.chunk), c.expected) << c.label << ": " << c.chunk;
	}
};

// The saved text is TinyXML's printed form: the declaration, four-space indentation, and floats
// with six decimals. Loading the file gives a new handle that becomes the loaded root, distinct
// from the one createFile returned.
TEST_F(XmlTableTest, SavedFileIsTinyXmlsFormAndLoadsBack)
{
	// The document's handle is kept in the global created, so the next chunk can check that
	// loading gives a different one.
	ASSERT_EQ(Lua(R"lua(
		local file = XML.createFile("round.xml", "root")
		local item = XML.createNode(file, "child")
		XML.setNodeIntegerAttribute(item, "i", 42)
		XML.setNodeFloatAttribute(item, "f", 2.5)
		XML.setNodeStringAttribute(item, "s", "a b")
		XML.setNodeValue(item, "value")
		XML.saveFile(file)
		created = file
		return show(XML.getLoadedRootNode() == file))lua"),
	          "true");
	EXPECT_EQ(ReadFile("round.xml"), "<?xml version=\"1.0\" ?>\n"
	                                 "<root>\n"
	                                 "    <child i=\"42\" f=\"2.500000\" s=\"a b\">value</child>\n"
	                                 "</root>\n");
	EXPECT_EQ(Lua(R"lua(
		local loaded = XML.loadFile("round.xml")
		local item = XML.getNode(loaded, "child")
		return show(loaded ~= created, XML.getLoadedRootNode() == loaded, XML.getNodeTitle(loaded),
			XML.getNodeTitle(item), XML.getNodeAttribute(item, "i"), XML.getNodeAttribute(item, "f"),
			XML.getNodeAttribute(item, "s"), XML.getNodeValue(item), XML.getParentNode(item) == loaded))lua"),
	          "true,true,root,child,42,2.500000,a b,value,true");
}

// Values outside the int range, and NaN, all come back as -2147483648, while in-range values are
// truncated toward zero. setNodeValue adds a text node rather than replacing one, and getNodeValue
// reads only a first child that is text. Setters return their last argument, and saveFile returns
// the handle it was given.
TEST_F(XmlTableTest, NumbersTextsAndAnswersOfSetters)
{
	RunCases({
	    {"integer truncated", "XML.setNodeIntegerAttribute(child, 'a', 2.9) return XML.getNodeAttribute(child, 'a')",
	     "2"},
	    {"negative truncated", "XML.setNodeIntegerAttribute(child, 'a', -2.9) return XML.getNodeAttribute(child, 'a')",
	     "-2"},
	    {"integer from text", "XML.setNodeIntegerAttribute(child, 'a', '12') return XML.getNodeAttribute(child, 'a')",
	     "12"},
	    {"largest integer",
	     "XML.setNodeIntegerAttribute(child, 'a', 2147483647) return XML.getNodeAttribute(child, 'a')", "2147483647"},
	    {"integer too large", "XML.setNodeIntegerAttribute(child, 'a', 3e9) return XML.getNodeAttribute(child, 'a')",
	     "-2147483648"},
	    {"integer too small", "XML.setNodeIntegerAttribute(child, 'a', -3e9) return XML.getNodeAttribute(child, 'a')",
	     "-2147483648"},
	    {"integer NaN", "XML.setNodeIntegerAttribute(child, 'a', 0/0) return XML.getNodeAttribute(child, 'a')",
	     "-2147483648"},
	    {"float six decimals", "XML.setNodeFloatAttribute(child, 'a', -0.1) return XML.getNodeAttribute(child, 'a')",
	     "-0.100000"},
	    {"large float in full", "XML.setNodeFloatAttribute(child, 'a', 1e20) return XML.getNodeAttribute(child, 'a')",
	     "100000000000000000000.000000"},
	    {"float from text", "XML.setNodeFloatAttribute(child, 'a', '3') return XML.getNodeAttribute(child, 'a')",
	     "3.000000"},
	    {"string from number", "XML.setNodeStringAttribute(child, 'a', 7) return XML.getNodeAttribute(child, 'a')",
	     "7"},
	    {"attribute removed", "XML.removeAttribute(child, 'a') return show(XML.getNodeAttribute(child, 'a'))", "nil"},
	    {"removing a missing one", "return show(XML.removeAttribute(child, 'none'))", "none"},
	    {"setters yield their last argument",
	     "return show(XML.setNodeStringAttribute(child, 's', 5), "
	     "XML.setNodeTitle(child, 'child'), XML.saveFile(root) == root)",
	     "5,child,true"},
	    {"title", "XML.setNodeTitle(child, 'renamed') return XML.getNodeTitle(child), XML.getNodeTitle(root)",
	     "renamed,root"},
	    {"texts add up, the first is the value",
	     "XML.setNodeValue(child, 'one') XML.setNodeValue(child, 'two') return XML.getNodeValue(child)", "one"},
	    {"first child an element",
	     "local e = XML.createFile('e.xml', 'e') XML.createNode(e, 'inner') "
	     "XML.setNodeValue(e, 'after') return show(XML.getNodeValue(e))",
	     "nil"},
	    {"no text", "return show(XML.getNodeValue(root))", "nil"},
	});
}

// Paths, root names, attribute names and values, titles and texts are refused above 100
// characters. Refused setters give no result and change nothing. Node names and attribute lookups
// have no such bound.
TEST_F(XmlTableTest, LengthLimits)
{
	// The 101-character path exists on disk, so refusing to load it can only come from the length
	// check, not from a missing file.
	WriteFile(std::string(97, 'p') + ".xml", "<?xml version=\"1.0\" ?>\n<long />\n");
	// A 150-character attribute name in a hand-written file shows that lookups by long names still
	// work.
	WriteFile("wide.xml", "<w " + std::string(150, 'a') + "=\"v\" />");
	// A refused createFile leaves the current loaded root in place. A failed loadFile, by
	// contrast, clears it, as the missing-file case of a later test shows.
	RunCases({
	    {"path of 101", "return show(XML.createFile(P101, 'r'))", "nil"},
	    {"empty path", "return show(XML.createFile('', 'r'))", "nil"},
	    {"empty root name", "return show(XML.createFile('x.xml', ''))", "nil"},
	    {"root name of 101", "return show(XML.createFile('x.xml', N101))", "nil"},
	    {"no path", "return show(XML.createFile(nil, 'r'))", "nil"},
	    {"refusals leave the current document", "return show(XML.getLoadedRootNode() == root)", "true"},
	    {"100 pass",
	     "XML.saveFile(XML.createFile(P100, N100)) return XML.getNodeTitle(XML.loadFile(P100)) == N100 "
	     "and 'loaded'",
	     "loaded"},
	    {"load path of 101 (the file exists)", "return show(XML.loadFile(P101))", "nil"},
	    {"empty load path", "return show(XML.loadFile(''))", "nil"},
	    {"copy path of 101", "return show(XML.copyFile(root, P101 .. 'c'), XML.fileExists(P101 .. 'c'))", "nil,0"},
	    {"copy path of 100", "return show(XML.copyFile(root, P100) == P100, XML.fileExists(P100))", "true,1"},
	    {"attribute name of 101",
	     "return show(n(XML.setNodeStringAttribute(child, N101, 'v')), "
	     "n(XML.setNodeFloatAttribute(child, N101, 1)), "
	     "n(XML.setNodeIntegerAttribute(child, N101, 1)), XML.getNodeAttribute(child, N101))",
	     "0,0,0,nil"},
	    {"attribute value of 101",
	     "return show(n(XML.setNodeStringAttribute(child, 'v', N101)), "
	     "XML.getNodeAttribute(child, 'v'))",
	     "0,nil"},
	    {"attribute of 100 and 100",
	     "XML.setNodeStringAttribute(child, N100, N100) "
	     "return XML.getNodeAttribute(child, N100) == N100 and 'set'",
	     "set"},
	    {"removing with a name of 101",
	     "XML.setNodeStringAttribute(child, 'k', 'v') "
	     "return show(n(XML.removeAttribute(child, N101)), XML.getNodeAttribute(child, 'k'))",
	     "0,v"},
	    {"title of 101", "return show(n(XML.setNodeTitle(child, N101)), XML.getNodeTitle(child))", "0,child"},
	    {"title of 100", "XML.setNodeTitle(child, N100) return XML.getNodeTitle(child) == N100 and 'renamed'",
	     "renamed"},
	    {"text of 101", "return show(n(XML.setNodeValue(child, N101)), XML.getNodeValue(child))", "0,nil"},
	    {"text of 100", "XML.setNodeValue(child, N100) return XML.getNodeValue(child) == N100 and 'kept'", "kept"},
	    {"node names have no limit",
	     "local name = string.rep('e', 300) local made = XML.createNode(root, name) "
	     "return show(XML.getNodeTitle(made) == name, XML.getNode(root, name) == made)",
	     "true,true"},
	    {"attribute lookups have no limit",
	     "return XML.getNodeAttribute(XML.loadFile('wide.xml'), string.rep('a', 150))", "v"},
	});
}

// below is a descendant of the destroyed node. XML.getNode(root, 'dead') is looked up only after
// the destroy, so it stands for whatever such a lookup now yields.
TEST_F(XmlTableTest, BadHandlesGetTheBadArgumentAnswer)
{
	ASSERT_EQ(Lua("dead = XML.createNode(root, 'dead') below = XML.createNode(dead, 'below') "
	              "return show(XML.destroyNode(dead) == dead)"),
	          "true");
	// answer is show's text: "" means the call gave no result, "nil" that it gave nil.
	struct Function
	{
		const char *name;
		const char *moreArguments;
		const char *answer;
	} functions[] = {
	    {"saveFile", "", ""},
	    {"copyFile", ", 'copy.xml'", "nil"},
	    {"destroyNode", "", ""},
	    {"createNode", ", 'n'", ""},
	    {"setNodeStringAttribute", ", 'a', 'v'", ""},
	    {"setNodeFloatAttribute", ", 'a', 1", ""},
	    {"setNodeIntegerAttribute", ", 'a', 1", ""},
	    {"setNodeTitle", ", 't'", ""},
	    {"setNodeValue", ", 't'", ""},
	    {"getNodeValue", "", ""},
	    {"getNode", ", 'below'", ""},
	    {"getParentNode", "", ""},
	    {"getNodeAttribute", ", 'a'", ""},
	    {"getNodeTitle", "", ""},
	    {"removeAttribute", ", 'a'", ""},
	};
	// The list covers nil, a destroyed node, a node under it, the lookup of a destroyed name, and
	// values that are no handles at all: a number, a string, a table and a userdata.
	const char *handles[] = {"nil", "dead", "below", "XML.getNode(root, 'dead')", "1", "'text'", "{}", "io.stdout"};
	for (const Function &f : functions)
		for (const char *handle : handles)
		{
			// For example "return show(XML.copyFile(dead, 'copy.xml'))", which must give "nil".
			// Each of the other functions must give no result at all.
			std::string chunk = std::string("return show(XML.") + f.name + "(" + handle + f.moreArguments + "))";
			EXPECT_EQ(Lua(chunk), f.answer) << chunk;
		}
	// These cases depend on the loop above: no copyFile call with a bad handle wrote 'copy.xml',
	// and the document is still intact.
	RunCases({
	    {"no copy written", "return XML.fileExists('copy.xml')", "0"},
	    {"a text argument that is no text", "return show(n(XML.getNode(root, nil)), n(XML.setNodeTitle(child, {})))",
	     "0,0"},
	    {"the rest of the document lives", "return XML.getNodeTitle(XML.getNode(root, 'child'))", "child"},
	    {"a new element is not the dead one", "return show(XML.createNode(root, 'dead') ~= dead)", "true"},
	});
	// The saved text shows that no call with a bad handle added anything to the document. The
	// destroyed node and the one below it are gone, and only the new 'dead' element from the last
	// case remains.
	Lua("XML.saveFile(root)");
	EXPECT_EQ(ReadFile("table.xml"), "<?xml version=\"1.0\" ?>\n<root>\n    <child />\n    <dead />\n</root>\n");
}

// With too few or too many arguments, file functions give nil, fileExists gives 0, and node
// functions give no result. Even getLoadedRootNode with an extra argument gives nothing rather
// than the root.
TEST_F(XmlTableTest, WrongArgumentCounts)
{
	RunCases({
	    {"createFile", "return show(XML.createFile('a.xml'))", "nil"},
	    {"loadFile", "return show(XML.loadFile())", "nil"},
	    {"copyFile", "return show(XML.copyFile(root))", "nil"},
	    {"fileExists none", "return show(XML.fileExists())", "0"},
	    {"fileExists two", "return show(XML.fileExists('Main.lua', 1))", "0"},
	    {"getLoadedRootNode", "return show(XML.getLoadedRootNode(root))", ""},
	    {"saveFile", "return show(XML.saveFile())", ""},
	    {"getNodeTitle", "return show(XML.getNodeTitle(root, 1))", ""},
	    {"createNode", "return show(XML.createNode(root))", ""},
	    {"setNodeStringAttribute", "return show(XML.setNodeStringAttribute(root, 'a'))", ""},
	});
}

// A missing child, attribute or parent gives nil. getNodeTitle of that nil gives no result.
TEST_F(XmlTableTest, MissingThingsGiveNil)
{
	RunCases({
	    {"parent of a root", "return show(XML.getParentNode(root))", "nil"},
	    {"parent of a child", "return show(XML.getParentNode(child) == root)", "true"},
	    {"missing child", "return show(XML.getNode(root, 'none'))", "nil"},
	    {"title of that nil", "return show(XML.getNodeTitle(XML.getNode(root, 'none')))", ""},
	    {"missing attribute", "return show(XML.getNodeAttribute(root, 'none'))", "nil"},
	    {"missing file", "return show(XML.loadFile('absent.xml'))", "nil"},
	    {"no loaded root after it", "return show(XML.getLoadedRootNode())", "nil"},
	    {"earlier documents still work", "XML.saveFile(root) return XML.fileExists('table.xml')", "1"},
	});
}

// copyFile writes the whole document holding the given node, here child's, under the new path and
// returns that path. saveFile on any node of the document writes under the name given to
// createFile.
TEST_F(XmlTableTest, CopyWritesElsewhereAndSaveKeepsTheOwnName)
{
	RunCases({
	    {"copy", "XML.setNodeStringAttribute(child, 'v', 'first') return show(XML.copyFile(child, 'copy.xml'))",
	     "copy.xml"},
	    {"the copy exists", "return XML.fileExists('copy.xml')", "1"},
	    {"the original not yet", "return XML.fileExists('table.xml')", "0"},
	    {"save",
	     "XML.setNodeStringAttribute(child, 'v', 'second') XML.saveFile(child) "
	     "return XML.fileExists('table.xml')",
	     "1"},
	    {"empty path", "return XML.fileExists('')", "0"},
	    {"not text", "return XML.fileExists({})", "0"},
	    {"the script", "return XML.fileExists('Main.lua')", "1"},
	});
	EXPECT_EQ(ReadFile("copy.xml"), "<?xml version=\"1.0\" ?>\n<root>\n    <child v=\"first\" />\n</root>\n");
	EXPECT_EQ(ReadFile("table.xml"), "<?xml version=\"1.0\" ?>\n<root>\n    <child v=\"second\" />\n</root>\n");
	// Two loads of one file are separate documents. Renaming b's root does not reach a, so saving
	// a writes the root name back as 'root'.
	EXPECT_EQ(Lua("local a = XML.loadFile('copy.xml') local b = XML.loadFile('copy.xml') "
	              "XML.setNodeTitle(b, 'second') XML.saveFile(a) "
	              "return XML.getNodeTitle(XML.loadFile('copy.xml'))"),
	          "root");
}

TEST_F(XmlTableTest, HandWrittenAndHostileFiles)
{
	// "<r>" and "</r>" are seven bytes, so the first filled file is exactly kXmlMaxFileSize long.
	// The "larger" one adds a single space, one byte over.
	const std::string filler(kXmlMaxFileSize - 7, ' ');
	struct File
	{
		const char *label;
		std::string content;
		const char *chunk; // runs after loadFile, its result as `loaded`
		const char *expected;
	} files[] = {
	    {"comments and entities",
	     "<?xml version=\"1.0\"?>\r\n<!-- settings -->\r\n<config>\r\n  <!-- <item name=\"old\"/> -->\r\n"
	     "  <item name=\"a &amp; b &#x41;\">x &lt; y</item>\r\n</config>\r\n",
	     "local item = XML.getNode(loaded, 'item') "
	     "return show(XML.getNodeTitle(loaded), XML.getNodeAttribute(item, 'name'), XML.getNodeValue(item))",
	     "config,a & b A,x < y"},
	    {"unclosed element", "<?xml version=\"1.0\"?>\n<config>\n  <item>text</item>\n",
	     "return show(loaded, XML.getLoadedRootNode())", "nil,nil"},
	    {"mismatched end tag", "<a><b></a></b>", "return show(loaded, XML.getLoadedRootNode())", "nil,nil"},
	    {"empty file", "", "return show(loaded)", "nil"},
	    {"no element", "<!-- nothing -->", "return show(loaded, XML.getLoadedRootNode())", "nil,nil"},
	    {"text after a cut-off character", "<?xml version=\"1.0\"?><a>\xF0", "return show(loaded)", "nil"},
	    {"nested to the bound", Nested(kXmlMaxDepth), "return show(loaded ~= nil)", "true"},
	    {"nested past the bound", Nested(kXmlMaxDepth + 1), "return show(loaded, XML.getLoadedRootNode())", "nil,nil"},
	    {"as large as allowed", "<r>" + filler + "</r>", "return show(XML.getNodeTitle(loaded))", "r"},
	    {"larger", "<r> " + filler + "</r>", "return show(loaded, XML.getLoadedRootNode())", "nil,nil"},
	};
	// Each file overwrites 'hand.xml'. Every refusal must leave getLoadedRootNode nil rather than
	// a partial tree.
	for (const File &f : files)
	{
		SCOPED_TRACE(f.label);
		WriteFile("hand.xml", f.content);
		// loadFile and the case's chunk run as one chunk, so the global loaded is set before the
		// chunk reads it.
		EXPECT_EQ(Lua(std::string("loaded = XML.loadFile('hand.xml') ") + f.chunk), f.expected);
	}
	// After all the loads, accepted and refused, the document made in SetUp still answers.
	EXPECT_EQ(Lua("return XML.getNodeTitle(root)"), "root");
}

// TinyXML checks each new attribute against every earlier one of its element:
// 80000 attributes on one element took 38 s to load. Such a file is refused
// before TinyXML sees it, in time linear in its size.
TEST_F(XmlTableTest, ManyAttributesOnOneElementAreRefusedQuickly)
{
	// The closing "</r>" makes the file well formed, so the refusal comes only from the attribute
	// count.
	WriteFile("wide.xml", "<?xml version=\"1.0\"?>\n" + WithAttributes("r", 100000) + "</r>\n");
	auto start = std::chrono::steady_clock::now();
	// The file is refused outright, and the loaded root is cleared.
	EXPECT_EQ(Lua("return show(XML.loadFile('wide.xml'), XML.getLoadedRootNode())"), "nil,nil");
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	// The one-second bound checks that the file is refused before TinyXML builds it.
	EXPECT_LT(seconds, 1.0);
}

TEST_F(XmlTableTest, AttributesUpToTheBoundLoad)
{
	// The bound is per element: two elements at the bound are fine.
	WriteFile("bound.xml",
	          WithAttributes("r", kXmlMaxAttributes) + WithAttributes("c", kXmlMaxAttributes) + "</c></r>");
	// r's last attribute and c's first both read back, so neither element lost attributes to the
	// bound.
	EXPECT_EQ(Lua("local r = XML.loadFile('bound.xml') "
	              "return show(XML.getNodeAttribute(r, 'a999'), XML.getNodeAttribute(XML.getNode(r, 'c'), 'a0'))"),
	          "999,0");
	// One attribute over the bound on a nested element is enough to refuse the whole file.
	WriteFile("over.xml", "<r>" + WithAttributes("c", kXmlMaxAttributes + 1) + "</c></r>");
	EXPECT_EQ(Lua("return show(XML.loadFile('over.xml'))"), "nil");

	// What only looks like attributes does not count: attributes in comments,
	// CDATA, processing instructions and the declaration, and quoted values
	// that hold '=', '>', '<' and quotes of the other kind.
	std::string many;
	// One more than the bound, so a single place that counted these fake attributes would refuse
	// the file.
	for (size_t i = 0; i < kXmlMaxAttributes + 1; i++)
		many += " b" + std::to_string(i) + "='x'";
	// The values hold '=', '>', '<' and quotes of the other kind; q6 even holds a fake end tag and
	// a fake start tag with an attribute.
	const std::string quoted = " q1=\"a=b\" q2='x>y' q3=\"=>\" q4='\"=\"' q5=\"'>'\" q6='</r><r z=\"1\">'";
	WriteFile("normal.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- <c" + many + "> -->\n<?pi" + many +
	                            "?>\n" + WithAttributes("r", kXmlMaxAttributes - 6) + "<![CDATA[<c" + many + ">]]><c" +
	                            quoted + "/></r>\n");
	// The root has 994 attributes, its child the six quoted ones.
	EXPECT_EQ(Lua("local r = XML.loadFile('normal.xml') local c = XML.getNode(r, 'c') "
	              "return show(XML.getNodeAttribute(r, 'a993'), XML.getNodeAttribute(c, 'q1'), "
	              "XML.getNodeAttribute(c, 'q2'), XML.getNodeAttribute(c, 'q3'), XML.getNodeAttribute(c, 'q4'), "
	              "XML.getNodeAttribute(c, 'q5'), XML.getNodeAttribute(c, 'q6'))"),
	          "993,a=b,x>y,=>,\"=\",'>',</r><r z=\"1\">");
}

TEST_F(XmlTableTest, CreatedNestingStopsAtTheBoundAndRoundTrips)
{
	// The root counts as the first level, so made starts at 1. The loop asks for up to 1001
	// levels, stops at the first refused createNode, and made ends at kXmlMaxDepth. The final call
	// on the deepest node gives no result, which leaves the text after the comma empty.
	EXPECT_EQ(Lua(R"lua(
		local node, made = root, 1
		for i = 2, 1001 do
			local next = XML.createNode(node, "n")
			if not next then break end
			node, made = next, made + 1
		end
		XML.saveFile(root)
		return made, show(XML.createNode(node, "n")))lua"),
	          std::to_string(kXmlMaxDepth) + ",");
	// The deepest tree that can be created also loads back, so the bounds on creating and on
	// loading agree.
	EXPECT_EQ(Lua("return show(XML.loadFile('table.xml') ~= nil)"), "true");
}

} // namespace
