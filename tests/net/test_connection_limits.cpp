// The per-address limits of the connection layer, on a clock the test
// moves: wrong passwords and the block they earn, the lines they log, and
// the budget of answers without a connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/peer/AnswerBudget.h"
#include "net/peer/PasswordGuard.h"

namespace
{

const uint32_t kGuesser = 0x0100007F; // 127.0.0.1 in network order
const uint32_t kOther = 0x0200007F;

std::vector<std::string> Lines(CPasswordGuard &guard)
{
	std::vector<std::string> lines;
	guard.TakeLogLines(lines);
	return lines;
}

} // namespace

TEST(PasswordGuard, TenWrongWithinTenSecondsBlockThatAddressForThirtySeconds)
{
	struct Case
	{
		const char *what;
		RakNetTime spacing; // between the ten wrong passwords
		bool blocked;
	};
	const Case cases[] = {
	    {"ten at once", 0, true},
	    {"ten within 10 s", 1000, true},
	    {"ten spread over more than 10 s", 1200, false},
	};
	for (const Case &c : cases)
	{
		CPasswordGuard guard;
		RakNetTime now = 5000;
		for (unsigned i = 0; i < CPasswordGuard::kLimit; i++, now += c.spacing)
		{
			EXPECT_FALSE(guard.IsBlocked(kGuesser, now)) << c.what << ", before wrong password " << i;
			guard.OnWrongPassword(kGuesser, now);
		}
		EXPECT_EQ(guard.IsBlocked(kGuesser, now), c.blocked) << c.what;
		EXPECT_FALSE(guard.IsBlocked(kOther, now)) << c.what;
	}

	CPasswordGuard guard;
	for (unsigned i = 0; i < CPasswordGuard::kLimit; i++)
		guard.OnWrongPassword(kGuesser, 1000);
	EXPECT_TRUE(guard.IsBlocked(kGuesser, 1000 + CPasswordGuard::kBlockMs - 1));
	EXPECT_FALSE(guard.IsBlocked(kGuesser, 1000 + CPasswordGuard::kBlockMs));
	// Checked again, and counted afresh.
	guard.OnWrongPassword(kGuesser, 1000 + CPasswordGuard::kBlockMs);
	EXPECT_FALSE(guard.IsBlocked(kGuesser, 1000 + CPasswordGuard::kBlockMs + 1));
}

TEST(PasswordGuard, ABurstIsLoggedAtItsFirstRefusalThenOnceAMinuteWithTheCount)
{
	CPasswordGuard guard;
	for (unsigned i = 0; i < CPasswordGuard::kLimit; i++)
		guard.OnWrongPassword(kGuesser, 0);
	EXPECT_TRUE(Lines(guard).empty()) << "logged before any refusal";

	ASSERT_TRUE(guard.IsBlocked(kGuesser, 10));
	std::vector<std::string> first = Lines(guard);
	ASSERT_EQ(first.size(), 1u);
	EXPECT_EQ(first[0], "Too many wrong passwords from 127.0.0.1: its connection attempts are refused for 30 s.");

	// Refused all through the block, then checked, wrong again ten times
	// and blocked again, and so on: one burst, one line a minute.
	RakNetTime now = 10;
	unsigned long since = 0; // refusals and wrong passwords after the line
	for (int step = 0; step < 100000 && now < 10 + CPasswordGuard::kLogPeriodMs; step++, now += 10)
	{
		if (guard.IsBlocked(kGuesser, now))
		{
			since++;
			continue;
		}
		for (unsigned i = 0; i < CPasswordGuard::kLimit; i++, since++)
			guard.OnWrongPassword(kGuesser, now);
	}
	EXPECT_TRUE(Lines(guard).empty()) << "more than one line in a minute";

	ASSERT_TRUE(guard.IsBlocked(kGuesser, now));
	std::vector<std::string> next = Lines(guard);
	ASSERT_EQ(next.size(), 1u);
	EXPECT_EQ(next[0],
	          "Wrong passwords from 127.0.0.1: " + std::to_string(since + 1) + " more connection attempts refused.");
}

TEST(PasswordGuard, AFullTableMakesRoomForANewGuesserByForgettingTheLeastRecentlyActive)
{
	CPasswordGuard guard;
	RakNetTime now = 1000;
	// One wrong guess from each of more addresses than are kept, the
	// guesser's first among them and touched again halfway.
	guard.OnWrongPassword(kGuesser, now);
	for (uint32_t a = 0; a < CPasswordGuard::kMaxTracked + 100; a++)
	{
		guard.OnWrongPassword(0x10000000 + a, now);
		if (a == CPasswordGuard::kMaxTracked / 2)
			guard.OnWrongPassword(kGuesser, now);
	}
	for (unsigned i = 2; i < CPasswordGuard::kLimit; i++)
		guard.OnWrongPassword(kGuesser, now);
	EXPECT_TRUE(guard.IsBlocked(kGuesser, now)) << "the guesser's count was forgotten or never kept";

	// The newest addresses are counted too.
	for (unsigned i = 0; i < CPasswordGuard::kLimit; i++)
		guard.OnWrongPassword(kOther, now);
	EXPECT_TRUE(guard.IsBlocked(kOther, now));
}

TEST(AnswerBudget, AnAddressGetsItsBurstThenItsRateAndOthersTheirOwn)
{
	const size_t kAnswer = 11;
	const CAnswerBudget::Kind kKind = CAnswerBudget::kConnection;
	CAnswerBudget budget;
	unsigned given = 0;
	for (unsigned i = 0; i < 2 * CAnswerBudget::kBurst; i++)
		given += budget.Take(kGuesser, kAnswer, kKind, 100);
	EXPECT_EQ(given, CAnswerBudget::kBurst);
	EXPECT_TRUE(budget.Take(kOther, kAnswer, kKind, 100));

	// Half a second later, half a second's worth.
	given = 0;
	for (unsigned i = 0; i < CAnswerBudget::kBurst; i++)
		given += budget.Take(kGuesser, kAnswer, kKind, 600);
	EXPECT_EQ(given, CAnswerBudget::kPerSecond / 2);

	// Asked every millisecond, one a millisecond: the remainders add up.
	given = 0;
	for (RakNetTime now = 601; now <= 1600; now++)
		given += budget.Take(kGuesser, kAnswer, kKind, now);
	EXPECT_EQ(given, 1000u);
}

TEST(AnswerBudget, NewAddressesBeyondWhatIsKeptGetTheirOwnBurst)
{
	CAnswerBudget budget;
	for (uint32_t a = 0; a < CAnswerBudget::kMaxTracked; a++)
		ASSERT_TRUE(budget.Take(0x10000000 + a, 1, CAnswerBudget::kConnection, 0));
	unsigned given = 0;
	for (uint32_t a = 0; a < 2 * CAnswerBudget::kBurst; a++)
		given += budget.Take(0x20000000 + a, 1, CAnswerBudget::kConnection, 0);
	EXPECT_EQ(given, 2 * CAnswerBudget::kBurst) << "newcomers shared one budget";
}

// Pongs from any number of sources stay within their bytes a second, and
// leave the connection sequence its own budget.
TEST(AnswerBudget, PongsHaveATotalInBytesApartFromTheConnectionSequence)
{
	const size_t kPong = 421;
	CAnswerBudget budget;
	uint64_t pongBytes = 0;
	uint32_t source = 0x10000000;
	for (RakNetTime now = 0; now <= 2000; now++)
		for (int i = 0; i < 10; i++, source++)
			pongBytes += budget.Take(source, kPong, CAnswerBudget::kPong, now) ? kPong : 0;
	// Two seconds' worth and the burst.
	const uint64_t kAllowed = 2 * CAnswerBudget::kPongBytesPerSecond +
	                          CAnswerBudget::kPongBytesPerSecond / CAnswerBudget::kBurstDivisor + kPong;
	EXPECT_LE(pongBytes, kAllowed);
	EXPECT_GE(pongBytes, kAllowed * 9 / 10) << "the budget was not used";
	EXPECT_TRUE(budget.Take(source, 11, CAnswerBudget::kConnection, 2000));
	EXPECT_FALSE(budget.Take(source + 1, kPong, CAnswerBudget::kPong, 2000));
}
