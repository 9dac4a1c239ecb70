// The store's rules over a real database on each engine, each at a time the test chooses:
// orders and memberships, advertisement credits, charges from several connections at once,
// and the database wrapper's guarantees.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/util.hpp"
#include "harness.hpp"
#include "postgres_cluster.hpp"
#include "store/ads.hpp"
#include "store/db.hpp"
#include "store/orders.hpp"
#include "store/packages.hpp"
#include "store/points.hpp"
#include "store/sessions.hpp"
#include "store/users.hpp"

namespace lumora::service {
namespace {

constexpr int64_t kDay = 86400;
// Noon leaves twelve hours to the next midnight in Shanghai, so tests that add minutes stay within
// one day and its daily allowances do not shift under them.
constexpr int64_t t0 = testing::kNoonInShanghai;

// GoogleTest builds a new fixture for each test and engine, so each starts from an empty database
// with two packages and one user.
class Store : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir("lumora-store");
    if (GetParam() == Engine::kPostgres)
      address_ = testing::PostgresCluster::shared().fresh_database();
    // The schema must be in place before the packages and the user can be created, hence migrate
    // directly after opening.
    db_ = open();
    db_->migrate();
    Locked db(*db_);
    monthly_ = create_package(db, {"月度会员", "", "vip", 1990, std::nullopt, 30, false}, t0);
    // 99999 days is the length that turns a buyer into a permanent member, as the tests below
    // check.
    forever_ = create_package(db, {"永久会员", "", "vip", 39800, std::nullopt, 99999, false}, t0);
    user_ = create_user(db, "wx_store", std::nullopt, "甲", t0);
  }
  void TearDown() override {
    // The database is closed before its folder is deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  // Another connection to the same database, as another instance of the service has.
  std::unique_ptr<Db> open() { return Db::open(address_, dir_ / "s.db", 4); }

  // Orders and pays a package at `now`; returns the order number.
  std::string buy(const Package& package, int64_t now) {
    Tx db(*db_);
    std::string no = create_order(db, user_, package, "alipay", now);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers get the number even when the payment was refused.
    EXPECT_EQ(pay_order(db, no, now), PayResult::kPaid);
    db.commit();
    return no;
  }
  RefundResult refund(const std::string& no, int64_t now) {
    Tx db(*db_);
    RefundResult result = refund_order(db, no, "", now);
    // Commits after a refusal too, so a refused refund that had changed something would show up in
    // the checks that follow.
    db.commit();
    return result;
  }
  std::optional<int64_t> expiry() {
    Locked db(*db_);
    return find_user(db, user_)->vip_expire_at;
  }
  Balances balances(int64_t now) {
    // A transaction that commits, although it looks like a plain read: working out the balances at
    // `now` can add that day's top-up.
    Tx db(*db_);
    Balances b = current_balances(db, user_, now);
    db.commit();
    return b;
  }
  int64_t log_rows(const char* reason) {
    Locked db(*db_);
    Stmt s =
        db.query("SELECT COUNT(*) FROM point_log WHERE user_id = ? AND reason = ?", user_, reason);
    s.step();
    return s.i64(0);
  }
  // Sets the expiry without any order, for states that would otherwise need a purchase in the
  // past. There is no commit because a statement run outside a Tx takes effect by itself.
  void set_expiry(std::optional<int64_t> at) {
    Locked db(*db_);
    set_vip_expiry(db, user_, at);
  }

  std::filesystem::path dir_;
  std::string address_;  // empty on SQLite
  std::unique_ptr<Db> db_;
  Package monthly_, forever_;
  int64_t user_ = 0;
};

TEST_P(Store, PayingExtendsByExactlyThePackagesDays) {
  buy(monthly_, t0);
  EXPECT_EQ(expiry(), t0 + 30 * kDay) << "a first payment starts now";
  buy(monthly_, t0 + 5 * kDay);
  // The second payment on day 5 adds 30 days to the end on day 30, giving day 60; counting from
  // the payment would give day 35 and lose 25 days already paid for.
  EXPECT_EQ(expiry(), t0 + 60 * kDay) << "a running membership is extended from its end";
}

TEST_P(Store, PayingWhileLapsedStartsFromNow) {
  // The membership ended three days ago. Extending from that old end would give day 27, so the
  // expected day 30 tells the two rules apart.
  set_expiry(t0 - 3 * kDay);
  buy(monthly_, t0);
  EXPECT_EQ(expiry(), t0 + 30 * kDay);
}

TEST_P(Store, APermanentMemberBuyingAMonthStaysPermanent) {
  buy(forever_, t0);
  EXPECT_EQ(expiry(), kPermanentExpiry);
  buy(monthly_, t0 + kDay);
  // The permanent expiry is a fixed value, and buying a month must neither add 30 days to it nor
  // replace it with a nearer date.
  EXPECT_EQ(expiry(), kPermanentExpiry);
}

TEST_P(Store, RefundingOneOfTwoStackedMonthsTakesBackOneMonth) {
  // Whichever of the two orders is refunded, 60 days less 30 leave 30: a refund takes back a
  // length of time, not a particular stretch of it.
  for (bool refund_the_later : {false, true}) {
    SCOPED_TRACE(refund_the_later ? "the later order" : "the earlier order");
    // The first round leaves an expiry on day 30, which would stack under the second round's
    // purchases, so it is cleared.
    set_expiry(std::nullopt);
    std::string first = buy(monthly_, t0);
    std::string second = buy(monthly_, t0 + kDay);
    ASSERT_EQ(expiry(), t0 + 60 * kDay);
    EXPECT_EQ(refund(refund_the_later ? second : first, t0 + 2 * kDay), RefundResult::kRefunded);
    EXPECT_EQ(expiry(), t0 + 30 * kDay);
    EXPECT_EQ(refund(refund_the_later ? second : first, t0 + 2 * kDay),
              RefundResult::kNotRefundable)
        << "refunded once";
  }
}

TEST_P(Store, RefundingAfterTheMembershipLapsedLeavesNoMembership) {
  std::string no = buy(monthly_, t0);
  // The month ended on day 30 and the refund comes on day 31. Taking 30 days back would give an
  // expiry in the past; what must remain is none at all.
  int64_t later = t0 + 31 * kDay;
  EXPECT_EQ(refund(no, later), RefundResult::kRefunded);
  EXPECT_EQ(expiry(), std::nullopt);
  Locked db(*db_);
  EXPECT_EQ(user_level(db, user_, later).view_max, kNormalLevel.view_max);
  EXPECT_EQ(find_order(db, no)->status, kOrderRefunded);
}

TEST_P(Store, ARefundTakesBackThePointsThePaymentCredited) {
  Balances before = balances(t0);
  // Runs twice so that a gain from paying and refunding would add up. The second cycle pays at t0
  // + 600 and refunds at t0 + 660, both still on the same day as the first.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    std::string no = buy(monthly_, t0 + cycle * 600);
    Balances paid = balances(t0 + cycle * 600);
    EXPECT_EQ(paid.browse, before.browse + kVipLevel.view_max);
    EXPECT_EQ(paid.download, before.download + kVipLevel.download_max);
    EXPECT_EQ(refund(no, t0 + cycle * 600 + 60), RefundResult::kRefunded);
    Balances refunded = balances(t0 + cycle * 600 + 60);
    EXPECT_EQ(refunded.browse, before.browse) << "pay and refund must not leave points behind";
    EXPECT_EQ(refunded.download, before.download);
  }
}

// Otherwise a buyer could spend what the payment credited and then take the money back.
TEST_P(Store, ARefundIsRefusedOnceThePaymentsPointsWereSpent) {
  std::string no = buy(monthly_, t0);
  {
    Tx db(*db_);
    // One point of one kind is enough: the refund as a whole is refused, and the checks below see
    // that the untouched browse points stay as well.
    ASSERT_TRUE(consume_points(db, user_, "download", 1, "", "", t0 + 30));
    db.commit();
  }
  Balances spent = balances(t0 + 30);
  EXPECT_EQ(refund(no, t0 + 60), RefundResult::kPointsUsed);
  Balances after = balances(t0 + 60);
  EXPECT_EQ(after.browse, spent.browse) << "nothing taken back";
  EXPECT_EQ(after.download, spent.download);
  EXPECT_EQ(expiry(), t0 + 30 * kDay) << "the membership stays";
  Locked db(*db_);
  EXPECT_EQ(find_order(db, no)->status, kOrderPaid);
}

TEST_P(Store, ChargesBeforeThePaymentDoNotBlockItsRefund) {
  {
    Tx db(*db_);
    // Made a minute before the payment, so it cannot have used anything the payment credited.
    ASSERT_TRUE(consume_points(db, user_, "browse", 1, "", "", t0 - 60));
    db.commit();
  }
  std::string no = buy(monthly_, t0);
  EXPECT_EQ(refund(no, t0 + 60), RefundResult::kRefunded);
  // A renewal credits nothing, so spending after it leaves its refund alone.
  std::string first = buy(monthly_, t0 + 120);
  std::string renewal = buy(monthly_, t0 + 180);
  {
    Tx db(*db_);
    // Comes after both payments, yet it blocks only the refund of the first, the one that credited
    // points. The renewal is refunded although it is the later order.
    ASSERT_TRUE(consume_points(db, user_, "browse", 1, "", "", t0 + 200));
    db.commit();
  }
  EXPECT_EQ(refund(renewal, t0 + 240), RefundResult::kRefunded);
  EXPECT_EQ(refund(first, t0 + 240), RefundResult::kPointsUsed);
}

TEST_P(Store, ARenewalCreditsNoPointsAndItsRefundTakesNone) {
  std::string first = buy(monthly_, t0);
  Balances member = balances(t0);
  std::string renewal = buy(monthly_, t0 + 60);
  // Only a payment that starts a membership credits points, so the balance is the same before and
  // after the renewal.
  EXPECT_EQ(balances(t0 + 60).browse, member.browse) << "a running membership earns no credit";
  EXPECT_EQ(refund(renewal, t0 + 120), RefundResult::kRefunded);
  EXPECT_EQ(balances(t0 + 120).browse, member.browse);
  EXPECT_EQ(refund(first, t0 + 180), RefundResult::kRefunded);
  // With the renewal already refunded, the first order still takes back its own full credit, and
  // takes it once.
  EXPECT_EQ(balances(t0 + 180).browse, member.browse - kVipLevel.view_max);
}

TEST_P(Store, OnlyPendingOrdersArePaidOrCancelled) {
  // The whole test stays in one transaction and reads its own writes, so it needs no commit.
  Tx db(*db_);
  std::string no = create_order(db, user_, monthly_, "wechat", t0);
  EXPECT_TRUE(cancel_order(db, no, "不要了", t0));
  EXPECT_FALSE(cancel_order(db, no, "", t0));
  // A cancelled order and an unknown number get different answers, and neither may change the
  // membership, as the last check confirms.
  EXPECT_EQ(pay_order(db, no, t0), PayResult::kNotPayable);
  EXPECT_EQ(pay_order(db, "LM00000000000000000000", t0), PayResult::kNotFound);
  EXPECT_FALSE(start_payment(db, no, "alipay", "scan", t0));
  EXPECT_EQ(refund_order(db, no, "", t0), RefundResult::kNotRefundable);
  EXPECT_EQ(find_user(db, user_)->vip_expire_at, std::nullopt);
}

// An unpaid order can be paid until its time to pay runs out, and then never again.
TEST_P(Store, AnUnpaidOrderLapsesAfterItsTimeToPay) {
  // An order can be paid while `now` is below its creation time plus kOrderPayableSeconds. This is
  // the last second that qualifies; one later is already too late.
  const int64_t last_moment = t0 + kOrderPayableSeconds - 1;
  Tx db(*db_);
  std::string in_time = create_order(db, user_, monthly_, "wechat", t0);
  EXPECT_FALSE(expire_overdue_order(db, in_time, last_moment));
  EXPECT_EQ(pay_order(db, in_time, last_moment), PayResult::kPaid);
  // Paid in time: its time to pay no longer matters.
  EXPECT_FALSE(expire_overdue_order(db, in_time, t0 + kDay));
  EXPECT_EQ(find_order(db, in_time)->status, kOrderPaid);

  std::string late = create_order(db, user_, monthly_, "alipay", t0);
  // Here the payment attempt itself finds the order overdue and cancels it, with no earlier read
  // having done so. The checks that follow see the reason and the time it recorded.
  EXPECT_EQ(pay_order(db, late, last_moment + 1), PayResult::kExpired);
  auto lapsed = find_order(db, late);
  EXPECT_EQ(lapsed->status, kOrderCancelled);
  EXPECT_EQ(lapsed->cancel_reason, kOrderExpiredReason);
  EXPECT_EQ(lapsed->cancelled_at, last_moment + 1);
  // A repeated attempt still gets kExpired, while an order its user cancelled gets kNotPayable
  // further down, so a buyer can be told which of the two happened.
  EXPECT_EQ(pay_order(db, late, last_moment + 2), PayResult::kExpired);

  // Lapsed by a read first, then refused all the same, and no longer startable or cancellable.
  std::string read_first = create_order(db, user_, monthly_, "alipay", t0);
  EXPECT_TRUE(expire_overdue_order(db, read_first, last_moment + 60));
  EXPECT_FALSE(expire_overdue_order(db, read_first, last_moment + 61)) << "lapses once";
  EXPECT_EQ(pay_order(db, read_first, last_moment + 61), PayResult::kExpired);
  EXPECT_FALSE(start_payment(db, read_first, "alipay", "scan", last_moment + 61));
  EXPECT_FALSE(cancel_order(db, read_first, "不要了", last_moment + 61));

  // One cancelled by its user is not payable, but did not lapse.
  std::string cancelled = create_order(db, user_, monthly_, "alipay", t0);
  ASSERT_TRUE(cancel_order(db, cancelled, "用户主动取消", t0 + 10));
  EXPECT_EQ(pay_order(db, cancelled, last_moment + 1), PayResult::kNotPayable);
  EXPECT_EQ(find_order(db, cancelled)->cancel_reason, "用户主动取消");

  // Only the one order paid in time made the user a member.
  EXPECT_EQ(find_user(db, user_)->vip_expire_at, last_moment + 30 * kDay);
  db.commit();
}

// The list and the statistics read orders as they are at `now`, not as last written.
TEST_P(Store, ListsAndStatisticsApplyTheLapseToTheSecond) {
  // The older order lapses at this second. The newer one was created 60 s later and so lapses at
  // lapse + 60.
  const int64_t lapse = t0 + kOrderPayableSeconds;
  Tx db(*db_);
  std::string older = create_order(db, user_, monthly_, "alipay", t0);
  std::string newer = create_order(db, user_, monthly_, "wechat", t0 + 60);
  std::string paid = create_order(db, user_, monthly_, "alipay", t0);
  ASSERT_EQ(pay_order(db, paid, t0 + 5), PayResult::kPaid);
  auto pending = [&](int64_t now) { return order_stats(db, user_, now).pending; };
  // Looks the order up in the list as a client would see it; 0 stands for an order that is not
  // listed.
  auto status_of = [&](const std::string& no, int64_t now) {
    for (const Order& o : user_orders(db, user_, std::nullopt, 1, 20, now).orders)
      if (o.order_no == no) return o.status;
    return int64_t{0};
  };
  // The times asked for only move forward. These reads also record a lapse they come across, so
  // asking about an earlier second afterwards would find the order already cancelled.
  EXPECT_EQ(pending(lapse - 1), 2);
  EXPECT_EQ(status_of(older, lapse - 1), kOrderPending);
  EXPECT_EQ(status_of(older, lapse), kOrderCancelled);
  EXPECT_EQ(status_of(newer, lapse), kOrderPending);
  // By now both unpaid orders have lapsed while the paid one is untouched: 0 pending, 2 cancelled,
  // 1 paid.
  OrderStats stats = order_stats(db, user_, lapse + 60);
  EXPECT_EQ(stats.pending, 0);
  EXPECT_EQ(stats.cancelled, 2);
  EXPECT_EQ(stats.paid, 1);
  // The status filter has to apply the lapse as well, or overdue orders would still be listed as
  // pending.
  EXPECT_EQ(user_orders(db, user_, kOrderPending, 1, 20, lapse + 60).total, 0);
  auto lapsed = find_order(db, newer);
  EXPECT_EQ(lapsed->cancel_reason, kOrderExpiredReason);
  EXPECT_EQ(lapsed->cancelled_at, lapse + 60);
  db.commit();
}

TEST_P(Store, TheAdvertisementCapResetsTheNextDay) {
  std::string ticket;
  {
    Locked db(*db_);
    ticket = ad_ticket(db, user_, "download");
    // Asking again returns the same ticket, so repeated requests cannot be used to get around the
    // daily cap.
    EXPECT_EQ(ad_ticket(db, user_, "download"), ticket) << "one ticket per kind";
    EXPECT_EQ(ad_ticket_kind(db, ticket), "download");
  }
  auto credit = [&](int64_t now) {
    Tx db(*db_);
    auto result = credit_ad_view(db, ticket, now);
    db.commit();
    return result.outcome;
  };
  // 23:59 in Shanghai, then just after midnight.
  const int64_t late = t0 + 12 * 3600 - 60, next_day = t0 + 12 * 3600 + 1;
  for (int i = 0; i < kAdCreditsPerDay; ++i) EXPECT_EQ(credit(late), AdCredit::kCredited) << i;
  EXPECT_EQ(credit(late), AdCredit::kCapReached);
  EXPECT_EQ(credit(next_day), AdCredit::kCredited);
  // Two days' top-ups (1 each) and six credits.
  EXPECT_EQ(balances(next_day).download, 1 + 1 + kAdCreditsPerDay + 1);
  Tx tx(*db_);
  EXPECT_EQ(credit_ad_view(tx, "no-such-ticket", next_day).outcome, AdCredit::kUnknownTicket);
}

TEST_P(Store, TwoLiveStatementsOfTheSameSqlDoNotShareState) {
  Locked db(*db_);
  // Three more users besides the one from SetUp make four.
  for (int i = 0; i < 3; ++i) create_user(db, "wx_" + std::to_string(i), std::nullopt, "u", t0);
  const char* sql = "SELECT id FROM users ORDER BY id";
  std::vector<std::pair<int64_t, int64_t>> pairs;
  Stmt outer = db.query(sql);
  while (outer.step()) {
    // Starts the same SQL while the outer statement is halfway through its rows. If both used one
    // cached statement, the inner loop would move or reset the outer one and the count would not
    // be 4 × 4 = 16.
    Stmt inner = db.query(sql);
    while (inner.step()) pairs.emplace_back(outer.i64(0), inner.i64(0));
  }
  EXPECT_EQ(pairs.size(), 16u) << "4 users, each against all 4";
  // The cached statement is free again afterwards.
  Stmt again = db.query(sql);
  EXPECT_TRUE(again.step());
}

TEST_P(Store, BindingMistakesThrowInsteadOfRunning) {
  Locked db(*db_);
  EXPECT_THROW(db.query("SELECT id FROM users WHERE id = ?"), DbError) << "a value missing";
  // One value too many is refused just like one too few.
  EXPECT_THROW(db.query("SELECT id FROM users WHERE id = ?", int64_t{1}, int64_t{2}), DbError);
  Stmt s = db.prepare("SELECT id FROM users WHERE id = ?");
  // Parameters are numbered from 1, so with a single placeholder both 2 and 0 are out of range.
  EXPECT_THROW(s.bind(2, int64_t{1}), DbError) << "no such parameter";
  EXPECT_THROW(s.bind(0, "x"), DbError);
}

// A failure between a charge's debit and its log row leaves neither behind.
TEST_P(Store, AChargeFailingHalfwayLeavesNoTrace) {
  // Read first so that the day's top-up is already in the balance and cannot be mistaken for an
  // effect of the failed charge.
  Balances before = balances(t0);
  // This hook runs inside consume_points, after the debit and before the log row. The exception
  // leaves the transaction before its commit, so the debit has to be undone.
  g_between_charge_writes = [] { throw DbError("injected fault"); };
  EXPECT_THROW(db_->transact([&](Tx& db) {
    consume_points(db, user_, "browse", 1, "", "", t0);
    db.commit();
    return 0;
  }),
               DbError);
  // The hook is global. Left in place, it would make the charges of later tests in this process
  // fail too.
  g_between_charge_writes = nullptr;
  EXPECT_EQ(balances(t0).browse, before.browse);
  EXPECT_EQ(log_rows("consume"), 0);
}

// Several connections (as several instances have) charge the user's last point at once:
// exactly one charge succeeds and one log row is written.
TEST_P(Store, TheLastPointIsChargedOnceAcrossConnections) {
  Balances b = balances(t0);
  {
    Tx db(*db_);
    // Uses up the downloads and all browse points but one; with 5 browse points, 4 are spent here.
    ASSERT_TRUE(consume_points(db, user_, "download", b.download, "", "", t0));
    ASSERT_TRUE(consume_points(db, user_, "browse", b.browse - 1, "", "", t0));
    db.commit();
  }
  std::vector<std::unique_ptr<Db>> instances;
  // 24 threads over three separate stores put eight on each, so the charges compete both within a
  // store and between stores. Only the database can keep them apart.
  for (int i = 0; i < 3; ++i) instances.push_back(open());
  std::atomic<int> charged{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 24; ++i)
    threads.emplace_back([&, i] {
      try {
        bool ok = instances[i % instances.size()]->transact([&](Tx& db) {
          // A refused charge returns without a commit, so it leaves nothing written.
          if (!consume_points(db, user_, "browse", 1, "last", "", t0 + 1)) return false;
          db.commit();
          return true;
        });
        if (ok) ++charged;
      } catch (const DbError&) {
        // Kept apart from a refusal: a charge that ended in a database error must not pass for one
        // turned down for lack of points.
        ++failed;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(charged, 1);
  EXPECT_EQ(balances(t0 + 1).browse, 0);
  Locked db(*db_);
  Stmt s = db.query("SELECT COUNT(*) FROM point_log WHERE description = 'last'");
  s.step();
  // The log must agree with the balance, because a charge that overwrote another's debit would
  // still leave 0 points but two rows.
  EXPECT_EQ(s.i64(0), 1);
}

// Two orders of one user paid at once through two connections both extend the membership.
TEST_P(Store, PaymentsOfOneUserAtOnceBothCount) {
  std::string a, b;
  {
    Tx db(*db_);
    a = create_order(db, user_, monthly_, "alipay", t0);
    b = create_order(db, user_, monthly_, "wechat", t0);
    db.commit();
  }
  // A second store, so that no lock held inside one Db object can put the two payments in order.
  auto other = open();
  std::atomic<int> paid{0};
  auto pay = [&](Db& store, const std::string& no) {
    PayResult r = store.transact([&](Tx& db) {
      PayResult result = pay_order(db, no, t0 + 10);
      db.commit();
      return result;
    });
    if (r == PayResult::kPaid) ++paid;
  };
  std::thread first([&] { pay(*db_, a); });
  std::thread second([&] { pay(*other, b); });
  first.join();
  second.join();
  EXPECT_EQ(paid, 2);
  // Both payments happen at t0 + 10 and stack to 60 days. If each had read the user before the
  // other committed, both would write day 30 and one paid month would be lost.
  EXPECT_EQ(expiry(), t0 + 10 + 60 * kDay);
}

// Sign-in tries with one phone's code, made at once through several connections (instances of
// the service): the code is tried no more often than its limit, and used at most once.
TEST_P(Store, SmsCodeTriesAcrossConnectionsKeepTheLimitAndUseTheCodeOnce) {
  const std::string phone = "13800000001";
  std::string code;
  {
    Locked db(*db_);
    code = *send_sms_code(db, phone, t0);
  }
  std::vector<std::unique_ptr<Db>> instances;
  for (int i = 0; i < 3; ++i) instances.push_back(open());
  // Gives each code a thread of its own, spread over the three stores, and returns how many signed
  // in. Database errors are checked in here, so they cannot hide among the refused codes.
  auto try_all = [&](const std::vector<std::string>& codes) {
    std::atomic<int> signed_in{0}, failed{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < codes.size(); ++i)
      threads.emplace_back([&, i] {
        try {
          Tx db(*instances[i % instances.size()]);
          bool ok = sms_sign_in(db, phone, codes[i], t0 + 1).has_value();
          // Commits after a wrong code as well: rolling back would forget the try, and the limit
          // would never be reached.
          db.commit();
          if (ok) ++signed_in;
        } catch (const DbError&) {
          ++failed;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    return signed_in.load();
  };
  auto attempts = [&] {
    Locked db(*db_);
    Stmt s = db.query("SELECT attempts FROM sms_codes WHERE phone = ?", phone);
    // -1 means there is no row for the phone, which is how a used code shows; a code still open
    // gives 0 or more.
    return s.step() ? s.i64(0) : -1;
  };

  // Right codes at once: one sign-in, and the code is gone.
  EXPECT_EQ(try_all(std::vector<std::string>(12, code)), 1);
  EXPECT_EQ(attempts(), -1);

  // Wrong codes at once: only the limit's worth are counted, and the right code then fails.
  {
    Locked db(*db_);
    // Moved on by the resend interval so that a second code may be sent to the same phone.
    code = *send_sms_code(db, phone, t0 + kSmsResendSeconds);
  }
  // Chosen so that it cannot equal the real code: 000000, unless that is the code itself, and then
  // 111111.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(try_all(std::vector<std::string>(20, wrong)), 0);
  // The count stops exactly at the limit though 20 tries raced for it. Reading and writing it
  // without a lock could let more through or count fewer.
  EXPECT_EQ(attempts(), kSmsMaxAttempts);
  // The code was never used, but its tries are spent, so even the right one is refused.
  EXPECT_EQ(try_all({code}), 0);
}

// Each TEST_P above runs once per engine, with the engine's name at the end of the test's name so
// that a failure shows where it happened.
INSTANTIATE_TEST_SUITE_P(Engines, Store, ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) {
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace lumora::service
