#include "net/wire/NameCoding.h"

#include <cstdlib>

namespace NameCoding
{

namespace
{

// One code: its bits right-aligned in bits (the first bit sent is bit
// length - 1).
struct CCode
{
	uint8_t length;
	uint16_t bits;
};

// The wire's fixed code table, for byte values 0 to 255 in order. It is the
// code 3.25 peers derive from their built-in byte frequencies; here it is
// data, copied from the library's printed table, never rebuilt.
const CCode kCodes[256] = {
    {16, 0x578D}, {16, 0x578C}, {16, 0x578F}, {16, 0x578E},
    {16, 0x5789}, {16, 0x5788}, {16, 0x578B}, {16, 0x578A}, // 0-7
    {16, 0x9D25}, {16, 0x9D24}, {6, 0x000D},  {16, 0x9D27},
    {16, 0x9D26}, {15, 0x55B0}, {16, 0x9D21}, {16, 0x9D20}, // 8-15
    {16, 0x9D23}, {16, 0x9D22}, {16, 0x9D2D}, {16, 0x9D2C},
    {16, 0x9D2F}, {16, 0x9D2E}, {16, 0x9D29}, {16, 0x9D28}, // 16-23
    {16, 0x9D2B}, {16, 0x9D2A}, {16, 0x7CB5}, {16, 0x7CB4},
    {16, 0x7CB7}, {16, 0x7CB6}, {16, 0x7CB1}, {16, 0x7CB0}, // 24-31
    {3, 0x0007},  {10, 0x015D}, {10, 0x01F3}, {16, 0x7CB3},
    {16, 0x7CB2}, {11, 0x03E4}, {16, 0x7CBD}, {8, 0x00AA}, // 32-39
    {10, 0x01F5}, {10, 0x01F4}, {10, 0x00C7}, {16, 0x7CBC},
    {7, 0x006B},  {10, 0x015F}, {6, 0x001E},  {8, 0x009C}, // 40-47
    {10, 0x02A2}, {10, 0x0275}, {10, 0x015B}, {13, 0x0AF0},
    {10, 0x02A3}, {14, 0x1574}, {12, 0x055F}, {15, 0x2AEB}, // 48-55
    {10, 0x0277}, {16, 0x7CBF}, {8, 0x0030},  {13, 0x13A7},
    {16, 0x7CBE}, {15, 0x2AEA}, {11, 0x019B}, {9, 0x0065}, // 56-63
    {16, 0x7CB9}, {8, 0x0054},  {9, 0x0150},  {11, 0x04ED},
    {9, 0x0067},  {10, 0x0156}, {9, 0x00AC},  {10, 0x015A}, // 64-71
    {9, 0x00F8},  {7, 0x006A},  {12, 0x0AB7}, {14, 0x2AD9},
    {11, 0x019A}, {10, 0x01F7}, {9, 0x0062},  {10, 0x00C6}, // 72-79
    {11, 0x04EC}, {13, 0x0ABB}, {9, 0x0064},  {10, 0x02AC},
    {9, 0x0152},  {12, 0x055C}, {12, 0x055E}, {10, 0x015C}, // 80-87
    {12, 0x057A}, {11, 0x055A}, {12, 0x0579}, {16, 0x7CB8},
    {16, 0x7CBB}, {16, 0x7CBA}, {15, 0x4E99}, {15, 0x55B1}, // 88-95
    {16, 0x7CA5}, {4, 0x0006},  {6, 0x000F},  {6, 0x0028},
    {5, 0x000E},  {3, 0x0000},  {6, 0x000E},  {6, 0x0026}, // 96-103
    {5, 0x0018},  {4, 0x0004},  {9, 0x0157},  {7, 0x003F},
    {5, 0x0012},  {6, 0x0034},  {4, 0x0002},  {4, 0x0008}, // 104-111
    {6, 0x0014},  {10, 0x00CC}, {5, 0x0019},  {5, 0x001B},
    {4, 0x000B},  {5, 0x000B},  {7, 0x004F},  {6, 0x0029}, // 112-119
    {9, 0x0153},  {6, 0x002B},  {9, 0x00AA},  {16, 0x7CA4},
    {15, 0x4E98}, {16, 0x7CA7}, {13, 0x156D}, {16, 0x7CA6}, // 120-127
    {16, 0x7CA1}, {16, 0x7CA0}, {16, 0x7CA3}, {16, 0x7CA2},
    {16, 0x7CAD}, {16, 0x7CAC}, {16, 0x7CAF}, {16, 0x7CAE}, // 128-135
    {16, 0x7CA9}, {16, 0x7CA8}, {16, 0x7CAB}, {16, 0x7CAA},
    {16, 0x7D95}, {16, 0x7D94}, {16, 0x7D97}, {16, 0x7D96}, // 136-143
    {16, 0x7D91}, {16, 0x7D90}, {16, 0x7D93}, {16, 0x7D92},
    {16, 0x7D9D}, {16, 0x7D9C}, {16, 0x7D9F}, {16, 0x7D9E}, // 144-151
    {16, 0x7D99}, {16, 0x7D98}, {16, 0x7D9B}, {16, 0x7D9A},
    {16, 0x7D85}, {16, 0x7D84}, {16, 0x7D87}, {16, 0x7D86}, // 152-159
    {16, 0x7D81}, {16, 0x7D80}, {16, 0x7D83}, {16, 0x7D82},
    {16, 0x7D8D}, {16, 0x7D8C}, {16, 0x7D8F}, {16, 0x7D8E}, // 160-167
    {16, 0x7D89}, {16, 0x7D88}, {16, 0x7D8B}, {16, 0x7D8A},
    {16, 0x7DB5}, {16, 0x7DB4}, {16, 0x7DB7}, {16, 0x7DB6}, // 168-175
    {16, 0x7DB1}, {16, 0x7DB0}, {16, 0x7DB3}, {16, 0x7DB2},
    {16, 0x7DBD}, {16, 0x7DBC}, {16, 0x7DBF}, {16, 0x7DBE}, // 176-183
    {16, 0x7DB9}, {16, 0x7DB8}, {16, 0x7DBB}, {16, 0x7DBA},
    {16, 0x7DA5}, {16, 0x7DA4}, {16, 0x7DA7}, {16, 0x7DA6}, // 184-191
    {16, 0x7DA1}, {16, 0x7DA0}, {16, 0x7DA3}, {16, 0x7DA2},
    {16, 0x7DAD}, {16, 0x7DAC}, {16, 0x7DAF}, {16, 0x7DAE}, // 192-199
    {16, 0x7DA9}, {16, 0x7DA8}, {16, 0x7DAB}, {16, 0x7DAA},
    {16, 0x9D15}, {16, 0x9D14}, {16, 0x9D17}, {16, 0x9D16}, // 200-207
    {16, 0x9D11}, {16, 0x9D10}, {16, 0x9D13}, {16, 0x9D12},
    {16, 0x9D1D}, {16, 0x9D1C}, {16, 0x9D1F}, {16, 0x9D1E}, // 208-215
    {16, 0x9D19}, {16, 0x9D18}, {16, 0x9D1B}, {16, 0x9D1A},
    {16, 0x9D05}, {16, 0x9D04}, {16, 0x9D07}, {16, 0x9D06}, // 216-223
    {16, 0x9D01}, {16, 0x9D00}, {16, 0x9D03}, {16, 0x9D02},
    {16, 0x9D0D}, {16, 0x9D0C}, {16, 0x9D0F}, {16, 0x9D0E}, // 224-231
    {16, 0x9D09}, {16, 0x9D08}, {16, 0x9D0B}, {16, 0x9D0A},
    {16, 0x57B5}, {16, 0x57B4}, {16, 0x57B7}, {16, 0x57B6}, // 232-239
    {16, 0x57B1}, {16, 0x57B0}, {16, 0x57B3}, {16, 0x57B2},
    {16, 0x57BD}, {16, 0x57BC}, {16, 0x57BF}, {16, 0x57BE}, // 240-247
    {16, 0x57B9}, {16, 0x57B8}, {16, 0x57BB}, {16, 0x57BA},
    {16, 0x9D35}, {16, 0x9D34}, {16, 0x9D37}, {16, 0x9D36}, // 248-255
};

// Codes are at most this long; one is written from a 16-bit left-aligned copy.
const unsigned int kCodeStore = 16;
// Padding is the start of a code and never completes one.
const unsigned int kMaxPadding = 7;

// The decode tree of the code table: a full binary tree of 256 leaves has 255
// inner nodes. A child is an inner node's index (the root, 0, is nobody's
// child, so 0 means none) or, when negative, the leaf -1 - byte.
const int kInnerNodes = 255;
const int kNoChild = 0;

struct CDecodeTree
{
	int16_t child[kInnerNodes][2];
	int nodeCount;
};

bool CodeBit(const CCode &code, unsigned int index)
{
	return (code.bits >> (code.length - 1 - index)) & 1u;
}

void AddCode(CDecodeTree &tree, const CCode &code, int value)
{
	int node = 0;
	for (unsigned int i = 0; i + 1 < code.length; ++i)
	{
		int16_t &next = tree.child[node][CodeBit(code, i)];
		if (next < 0)
			std::abort(); // the table is not a prefix code
		if (next == kNoChild)
		{
			if (tree.nodeCount == kInnerNodes)
				std::abort();
			next = static_cast<int16_t>(tree.nodeCount++);
		}
		node = next;
	}
	tree.child[node][CodeBit(code, code.length - 1)] = static_cast<int16_t>(-1 - value);
}

CDecodeTree BuildTree()
{
	CDecodeTree tree = {};
	tree.nodeCount = 1;
	for (int value = 0; value < 256; ++value)
		AddCode(tree, kCodes[value], value);
	return tree;
}

const CDecodeTree &Tree()
{
	static const CDecodeTree tree = BuildTree();
	return tree;
}

// Appends the first count bits of code.
void WriteCodeBits(RakNet::BitStream &out, const CCode &code, unsigned int count)
{
	unsigned int aligned = (unsigned(code.bits) << (kCodeStore - code.length)) & 0xFFFFu;
	unsigned char bytes[2] = {static_cast<unsigned char>(aligned >> 8), static_cast<unsigned char>(aligned)};
	out.WriteBits(bytes, count, false);
}

// What 3.25 peers pad with: the start of the code of the lowest byte value
// whose code is longer than the gap, so the padding never decodes.
void WritePadding(RakNet::BitStream &out, unsigned int gap)
{
	for (const CCode &code : kCodes)
	{
		if (code.length > gap)
		{
			WriteCodeBits(out, code, gap);
			return;
		}
	}
}

// Walks the tree for exactly bits bits, all of which the stream holds.
bool DecodeCodes(RakNet::BitStream &in, uint32_t bits, char *out, size_t capacity, size_t &length)
{
	const CDecodeTree &tree = Tree();
	int node = 0;
	unsigned int pending = 0; // bits of a code not yet complete
	for (uint32_t i = 0; i < bits; ++i)
	{
		bool bit = false;
		in.ReadBit(bit);
		int next = tree.child[node][bit];
		if (next == kNoChild)
			return false;
		if (next > 0)
		{
			node = next;
			++pending;
			continue;
		}
		if (length + 1 >= capacity)
			return false;
		out[length++] = static_cast<char>(-1 - next);
		node = 0;
		pending = 0;
	}
	return pending <= kMaxPadding;
}

} // namespace

bool Write(RakNet::BitStream &out, const unsigned char *text, size_t length)
{
	if (length > kMaxTextLength)
		return false;
	uint32_t codeBits = 0;
	for (size_t i = 0; i < length; ++i)
		codeBits += kCodes[text[i]].length;
	unsigned int gap = (8 - codeBits % 8) % 8;
	out.WriteCompressed(static_cast<uint32_t>(codeBits + gap));
	for (size_t i = 0; i < length; ++i)
		WriteCodeBits(out, kCodes[text[i]], kCodes[text[i]].length);
	if (gap != 0)
		WritePadding(out, gap);
	return true;
}

bool Read(RakNet::BitStream &in, char *out, size_t capacity, size_t &length)
{
	length = 0;
	if (out == nullptr || capacity == 0)
		return false;
	out[0] = '\0';
	BitSize_t start = in.GetReadOffset();
	uint32_t bits = 0;
	if (!in.ReadCompressed(bits))
		return false;
	if (bits % 8 != 0 || bits > in.GetNumberOfUnreadBits() || !DecodeCodes(in, bits, out, capacity, length))
	{
		in.SetReadOffset(start);
		length = 0;
		out[0] = '\0';
		return false;
	}
	out[length] = '\0';
	return true;
}

} // namespace NameCoding
