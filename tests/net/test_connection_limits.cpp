// The per-address limits of the connection layer, on a clock the test
// moves: wrong passwords and the block they earn, the lines they log, and
// the budget of answers without a connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/AnswerBudget.h"
#include "net/PasswordGuard.h"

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
	EXPECT_EQ(next[0], "Wrong passwords from 127.0.0.1: " + std::to_string(since + 1) +
	                       " more connection attempts refused.");
}

TEST(AnswerBudget, AnAddressGetsItsBurstThenItsRateAndOthersTheirOwn)
{
	CAnswerBudget budget;
	unsigned given = 0;
	for (unsigned i = 0; i < 2 * CAnswerBudget::kBurst; i++)
		given += budget.Take(kGuesser, 100);
	EXPECT_EQ(given, CAnswerBudget::kBurst);
	EXPECT_TRUE(budget.Take(kOther, 100));

	// Half a second later, half a second's worth.
	given = 0;
	for (unsigned i = 0; i < CAnswerBudget::kBurst; i++)
		given += budget.Take(kGuesser, 600);
	EXPECT_EQ(given, CAnswerBudget::kPerSecond / 2);

	// Asked every millisecond, one a millisecond: the remainders add up.
	given = 0;
	for (RakNetTime now = 601; now <= 1600; now++)
		given += budget.Take(kGuesser, now);
	EXPECT_EQ(given, 1000u);
}

TEST(AnswerBudget, AddressesBeyondWhatIsKeptShareOneBudget)
{
	CAnswerBudget budget;
	for (uint32_t a = 0; a < CAnswerBudget::kMaxTracked; a++)
		ASSERT_TRUE(budget.Take(0x10000000 + a, 0));
	unsigned given = 0;
	for (uint32_t a = 0; a < 2 * CAnswerBudget::kBurst; a++)
		given += budget.Take(0x20000000 + a, 0);
	EXPECT_EQ(given, CAnswerBudget::kBurst);
	// Once the kept ones have filled up again, a newcomer has its own.
	EXPECT_TRUE(budget.Take(0x30000000, 5000));
}
