// The store's rules over a real database, each at a time the test chooses: orders and
// memberships, advertisement credits, and the database wrapper's guarantees.
#include <gtest/gtest.h>

#include "common/util.hpp"
#include "harness.hpp"
#include "store/ads.hpp"
#include "store/db.hpp"
#include "store/orders.hpp"
#include "store/packages.hpp"
#include "store/points.hpp"
#include "store/users.hpp"

namespace lumora::service {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t t0 = testing::kNoonInShanghai;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir("lumora-store");
    db_ = std::make_unique<Db>(dir_ / "s.db");
    db_->migrate();
    Locked db(*db_);
    monthly_ = create_package(db, {"月度会员", "", "vip", 1990, std::nullopt, 30, false}, t0);
    forever_ = create_package(db, {"永久会员", "", "vip", 39800, std::nullopt, 99999, false}, t0);
    user_ = create_user(db, "wx_store", std::nullopt, "甲", t0);
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Orders and pays a package at `now`; returns the order number.
  std::string buy(const Package& package, int64_t now) {
    Tx db(*db_);
    std::string no = create_order(db, user_, package, "alipay", now);
    EXPECT_EQ(pay_order(db, no, now), PayResult::kPaid);
    db.commit();
    return no;
  }
  RefundResult refund(const std::string& no, int64_t now) {
    Tx db(*db_);
    RefundResult result = refund_order(db, no, "", now);
    db.commit();
    return result;
  }
  std::optional<int64_t> expiry() {
    Locked db(*db_);
    return find_user(db, user_)->vip_expire_at;
  }
  Balances balances(int64_t now) {
    Locked db(*db_);
    return current_balances(db, user_, now);
  }
  void set_expiry(std::optional<int64_t> at) {
    Locked db(*db_);
    set_vip_expiry(db, user_, at);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Db> db_;
  Package monthly_, forever_;
  int64_t user_ = 0;
};

TEST_F(Store, PayingExtendsByExactlyThePackagesDays) {
  buy(monthly_, t0);
  EXPECT_EQ(expiry(), t0 + 30 * kDay) << "a first payment starts now";
  buy(monthly_, t0 + 5 * kDay);
  EXPECT_EQ(expiry(), t0 + 60 * kDay) << "a running membership is extended from its end";
}

TEST_F(Store, PayingWhileLapsedStartsFromNow) {
  set_expiry(t0 - 3 * kDay);
  buy(monthly_, t0);
  EXPECT_EQ(expiry(), t0 + 30 * kDay);
}

TEST_F(Store, APermanentMemberBuyingAMonthStaysPermanent) {
  buy(forever_, t0);
  EXPECT_EQ(expiry(), kPermanentExpiry);
  buy(monthly_, t0 + kDay);
  EXPECT_EQ(expiry(), kPermanentExpiry);
}

TEST_F(Store, RefundingOneOfTwoStackedMonthsTakesBackOneMonth) {
  for (bool refund_the_later : {false, true}) {
    SCOPED_TRACE(refund_the_later ? "the later order" : "the earlier order");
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

TEST_F(Store, RefundingAfterTheMembershipLapsedLeavesNoMembership) {
  std::string no = buy(monthly_, t0);
  int64_t later = t0 + 31 * kDay;
  EXPECT_EQ(refund(no, later), RefundResult::kRefunded);
  EXPECT_EQ(expiry(), std::nullopt);
  Locked db(*db_);
  EXPECT_EQ(user_level(db, user_, later).view_max, kNormalLevel.view_max);
  EXPECT_EQ(find_order(db, no)->status, kOrderRefunded);
}

TEST_F(Store, ARefundTakesBackThePointsThePaymentCredited) {
  Balances before = balances(t0);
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

TEST_F(Store, ARefundDoesNotClawBackSpentPointsBelowZero) {
  std::string no = buy(monthly_, t0);
  Balances paid = balances(t0);
  {
    Locked db(*db_);
    ASSERT_TRUE(consume_points(db, user_, "browse", paid.browse - 3, "", "", t0));
    ASSERT_TRUE(consume_points(db, user_, "download", paid.download, "", "", t0));
  }
  EXPECT_EQ(refund(no, t0 + 60), RefundResult::kRefunded);
  Balances after = balances(t0 + 60);
  EXPECT_EQ(after.browse, 0);
  EXPECT_EQ(after.download, 0);
}

TEST_F(Store, ARenewalCreditsNoPointsAndItsRefundTakesNone) {
  std::string first = buy(monthly_, t0);
  Balances member = balances(t0);
  std::string renewal = buy(monthly_, t0 + 60);
  EXPECT_EQ(balances(t0 + 60).browse, member.browse) << "a running membership earns no credit";
  EXPECT_EQ(refund(renewal, t0 + 120), RefundResult::kRefunded);
  EXPECT_EQ(balances(t0 + 120).browse, member.browse);
  EXPECT_EQ(refund(first, t0 + 180), RefundResult::kRefunded);
  EXPECT_EQ(balances(t0 + 180).browse, member.browse - kVipLevel.view_max);
}

TEST_F(Store, OnlyPendingOrdersArePaidOrCancelled) {
  Tx db(*db_);
  std::string no = create_order(db, user_, monthly_, "wechat", t0);
  EXPECT_TRUE(cancel_order(db, no, "不要了", t0));
  EXPECT_FALSE(cancel_order(db, no, "", t0));
  EXPECT_EQ(pay_order(db, no, t0), PayResult::kNotPayable);
  EXPECT_EQ(pay_order(db, "LM00000000000000000000", t0), PayResult::kNotFound);
  EXPECT_FALSE(start_payment(db, no, "alipay", "scan", t0));
  EXPECT_EQ(refund_order(db, no, "", t0), RefundResult::kNotRefundable);
  EXPECT_EQ(find_user(db, user_)->vip_expire_at, std::nullopt);
}

// An unpaid order can be paid until its time to pay runs out, and then never again.
TEST_F(Store, AnUnpaidOrderLapsesAfterItsTimeToPay) {
  const int64_t last_moment = t0 + kOrderPayableSeconds - 1;
  Tx db(*db_);
  std::string in_time = create_order(db, user_, monthly_, "wechat", t0);
  EXPECT_FALSE(expire_overdue_order(db, in_time, last_moment));
  EXPECT_EQ(pay_order(db, in_time, last_moment), PayResult::kPaid);
  // Paid in time: its time to pay no longer matters.
  EXPECT_FALSE(expire_overdue_order(db, in_time, t0 + kDay));
  EXPECT_EQ(find_order(db, in_time)->status, kOrderPaid);

  std::string late = create_order(db, user_, monthly_, "alipay", t0);
  EXPECT_EQ(pay_order(db, late, last_moment + 1), PayResult::kExpired);
  auto lapsed = find_order(db, late);
  EXPECT_EQ(lapsed->status, kOrderCancelled);
  EXPECT_EQ(lapsed->cancel_reason, kOrderExpiredReason);
  EXPECT_EQ(lapsed->cancelled_at, last_moment + 1);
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
TEST_F(Store, ListsAndStatisticsApplyTheLapseToTheSecond) {
  const int64_t lapse = t0 + kOrderPayableSeconds;
  Tx db(*db_);
  std::string older = create_order(db, user_, monthly_, "alipay", t0);
  std::string newer = create_order(db, user_, monthly_, "wechat", t0 + 60);
  std::string paid = create_order(db, user_, monthly_, "alipay", t0);
  ASSERT_EQ(pay_order(db, paid, t0 + 5), PayResult::kPaid);
  auto pending = [&](int64_t now) { return order_stats(db, user_, now).pending; };
  auto status_of = [&](const std::string& no, int64_t now) {
    for (const Order& o : user_orders(db, user_, std::nullopt, 1, 20, now).orders)
      if (o.order_no == no) return o.status;
    return int64_t{0};
  };
  EXPECT_EQ(pending(lapse - 1), 2);
  EXPECT_EQ(status_of(older, lapse - 1), kOrderPending);
  EXPECT_EQ(status_of(older, lapse), kOrderCancelled);
  EXPECT_EQ(status_of(newer, lapse), kOrderPending);
  OrderStats stats = order_stats(db, user_, lapse + 60);
  EXPECT_EQ(stats.pending, 0);
  EXPECT_EQ(stats.cancelled, 2);
  EXPECT_EQ(stats.paid, 1);
  EXPECT_EQ(user_orders(db, user_, kOrderPending, 1, 20, lapse + 60).total, 0);
  auto lapsed = find_order(db, newer);
  EXPECT_EQ(lapsed->cancel_reason, kOrderExpiredReason);
  EXPECT_EQ(lapsed->cancelled_at, lapse + 60);
  db.commit();
}

TEST_F(Store, TheAdvertisementCapResetsTheNextDay) {
  std::string ticket;
  {
    Locked db(*db_);
    ticket = ad_ticket(db, user_, "download");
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
  Locked db(*db_);
  Balances b = current_balances(db, user_, next_day);
  // Two days' top-ups (1 each) and six credits.
  EXPECT_EQ(b.download, 1 + 1 + kAdCreditsPerDay + 1);
  Tx tx(*db_);
  EXPECT_EQ(credit_ad_view(tx, "no-such-ticket", next_day).outcome, AdCredit::kUnknownTicket);
}

TEST_F(Store, TwoLiveStatementsOfTheSameSqlDoNotShareState) {
  Locked db(*db_);
  for (int i = 0; i < 3; ++i) create_user(db, "wx_" + std::to_string(i), std::nullopt, "u", t0);
  const char* sql = "SELECT id FROM users ORDER BY id";
  std::vector<std::pair<int64_t, int64_t>> pairs;
  Stmt outer = db.query(sql);
  while (outer.step()) {
    Stmt inner = db.query(sql);
    while (inner.step()) pairs.emplace_back(outer.i64(0), inner.i64(0));
  }
  EXPECT_EQ(pairs.size(), 16u) << "4 users, each against all 4";
  // The cached statement is free again afterwards.
  Stmt again = db.query(sql);
  EXPECT_TRUE(again.step());
}

TEST_F(Store, BindingMistakesThrowInsteadOfRunning) {
  Locked db(*db_);
  EXPECT_THROW(db.query("SELECT id FROM users WHERE id = ?"), DbError) << "a value missing";
  EXPECT_THROW(db.query("SELECT id FROM users WHERE id = ?", int64_t{1}, int64_t{2}), DbError);
  Stmt s = db.prepare("SELECT id FROM users WHERE id = ?");
  EXPECT_THROW(s.bind(2, int64_t{1}), DbError) << "no such parameter";
  EXPECT_THROW(s.bind(0, "x"), DbError);
}

}  // namespace
}  // namespace lumora::service
