// The reductions after the last iteration: averaged probabilities, hard
// assignment, and the statistics of each assigned group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "summaries.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> range(int from, int to) {  // from .. to - 1
  std::vector<double> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

std::vector<double> late_mode_values() {
  std::vector<double> v = {0, 30};
  for (int i = 0; i < 11; ++i) {
    v.push_back(23);
    v.push_back(25);
  }
  return v;
}

struct GroupCase {
  const char* name;
  std::vector<double> values;
  double min, max, mean, mode;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class GroupStatistics : public ::testing::TestWithParam<GroupCase> {};

// One group at a time, its values interleaved with another group's so that
// collection order and per-group writing are exercised.
TEST_P(GroupStatistics, MinMaxMeanMode) {
  const GroupCase c = GetParam();
  std::vector<double> y;
  std::vector<std::int32_t> groups;
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    y.push_back(c.values[i]);
    groups.push_back(2);
    y.push_back(-1000.0 - static_cast<double>(i));
    groups.push_back(1);
  }
  const vantorel::group_statistics g = vantorel::summarise_groups(
      arma::vec(y), arma::Col<std::int32_t>(groups), 3);
  for (std::size_t i = 0; i < y.size(); i += 2) {
    EXPECT_EQ(g.assigned_group[i], 2);
    EXPECT_EQ(g.min_assigned[i], c.min);
    EXPECT_EQ(g.max_assigned[i], c.max);
    EXPECT_DOUBLE_EQ(g.mean_assigned[i], c.mean);
    EXPECT_DOUBLE_EQ(g.mode_assigned[i], c.mode);
  }
  EXPECT_DOUBLE_EQ(vantorel::histogram_mode(c.values.data(), c.values.size()),
                   c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, GroupStatistics,
    ::testing::Values(
        // 3 bins of width 3; 10 is not tallied.
        GroupCase{"skewed", {1, 2, 2, 3, 10}, 1, 10, 3.6, 2.5},
        // Width 5/3; bins 0 and 1 tie at two, the lower wins; 5 untallied.
        GroupCase{"tie_to_lower_bin", {0, 1, 2, 3, 4, 5}, 0, 5, 2.5, 5.0 / 6},
        GroupCase{"equal_values", {4.25, 4.25, 4.25}, 4.25, 4.25, 4.25, 4.3},
        GroupCase{"one_value", {-7.5}, -7.5, -7.5, -7.5, -7.45},
        // a + (b - a) / 6: a in bin 0, b not tallied.
        GroupCase{"two_values", {3.0, 1.5}, 1.5, 3.0, 2.25, 1.75},
        // A range below 3e-10 makes bins narrower than 1e-10: width 0.1.
        GroupCase{"tiny_range", {1.0, 1.0 + 2e-10}, 1.0, 1.0 + 2e-10, 1.0 + 1e-10,
                  1.05},
        // Just above: width (4e-10) / 3, mode the centre of bin 0.
        GroupCase{"small_range", {1.0, 1.0 + 4e-10}, 1.0, 1.0 + 4e-10, 1.0 + 2e-10,
                  1.0 + 4e-10 / 6},
        // 20 values: 4 bins of width 4.75, five in each of bins 0-2.
        GroupCase{"twenty_values_four_bins", range(0, 20), 0, 19, 9.5, 2.375},
        // 24 values, 4 bins of width 7.5: the last bin holds 22 of them
        // (3 bins would put the mode at 25).
        GroupCase{"late_mode", late_mode_values(), 0, 30, 23.25, 26.25},
        // 1000 values: at most 20 bins, width 49.95.
        GroupCase{"bins_capped_at_twenty", range(0, 1000), 0, 999, 499.5,
                  24.975}),
    [](const ::testing::TestParamInfo<GroupCase>& info) {
      return std::string(info.param.name);
    });

// Sums are taken in ascending observation order within the group, then
// divided by the count.
TEST(GroupStatistics, MeanAddsInObservationOrder) {
  const arma::vec y = {0.1, 9.0, 0.2, 9.0, 0.3};
  const arma::Col<std::int32_t> groups = {1, 2, 1, 2, 1};
  const auto g = vantorel::summarise_groups(y, groups, 2);
  EXPECT_EQ(g.mean_assigned[0], ((0.1 + 0.2) + 0.3) / 3.0);
  EXPECT_NE(((0.1 + 0.2) + 0.3) / 3.0, ((0.3 + 0.2) + 0.1) / 3.0);
}

// An empty group is skipped and every observation receives its own group's
// values; a single component groups everything.
TEST(GroupStatistics, EmptyGroupsAndSingleComponent) {
  const arma::vec y = {5.0, 1.0, 3.0, 6.0};
  const auto g = vantorel::summarise_groups(
      y, arma::Col<std::int32_t>{3, 1, 1, 3}, 3);
  const double min[] = {5, 1, 1, 5}, max[] = {6, 3, 3, 6}, mean[] = {5.5, 2, 2, 5.5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.min_assigned[i], min[i]);
    EXPECT_EQ(g.max_assigned[i], max[i]);
    EXPECT_EQ(g.mean_assigned[i], mean[i]);
  }
  EXPECT_DOUBLE_EQ(g.mode_assigned[1], 1.0 + 2.0 / 6);
  EXPECT_DOUBLE_EQ(g.mode_assigned[0], 5.0 + 1.0 / 6);
  // Per component, as a fit reports them: the empty one has no values.
  const auto c = vantorel::summarise_components(
      y, arma::Col<std::int32_t>{3, 1, 1, 3}, 3);
  EXPECT_EQ(c.count, (std::vector<arma::uword>{2, 0, 2}));
  EXPECT_EQ(c.mean[2], 5.5);
  EXPECT_EQ(c.mode[0], g.mode_assigned[1]);
  EXPECT_TRUE(std::isnan(c.min[1]) && std::isnan(c.max[1]) &&
              std::isnan(c.mean[1]) && std::isnan(c.mode[1]));

  const auto one = vantorel::summarise_groups(
      y, arma::Col<std::int32_t>{1, 1, 1, 1}, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(one.min_assigned[i], 1.0);
    EXPECT_EQ(one.max_assigned[i], 6.0);
    EXPECT_EQ(one.mean_assigned[i], 3.75);
    // Width 5/3: 1 in bin 0, 3 in bin 1, 5 in bin 2; 6 untallied.
    EXPECT_DOUBLE_EQ(one.mode_assigned[i], 1.0 + 5.0 / 6);
  }
}

TEST(HardAssignment, LargestEntryFirstOnTiesNaNNeverWins) {
  struct Case {
    const char* name;
    std::vector<double> row;
    std::int32_t group;
    double confidence;  // NaN compared as NaN
  };
  const std::vector<Case> cases = {
      {"largest", {0.2, 0.5, 0.3}, 2, 0.5},
      {"tie goes to the lower", {0.1, 0.45, 0.45}, 2, 0.45},
      {"tie with the first", {0.4, 0.2, 0.4}, 1, 0.4},
      {"NaN skipped", {0.3, nan, 0.7}, 3, 0.7},
      {"NaN after the best", {0.6, nan, 0.4}, 1, 0.6},
      {"NaN first keeps group 1", {nan, 0.9, 0.1}, 1, nan},
      {"all NaN", {nan, nan, nan}, 1, nan},
  };
  arma::mat probs(cases.size(), 3);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int c = 0; c < 3; ++c) probs(i, c) = cases[i].row[c];
  }
  arma::vec confidence;
  const auto groups = vantorel::hard_assignment(probs, &confidence);
  const auto without = vantorel::hard_assignment(probs, nullptr);
  ASSERT_EQ(confidence.n_elem, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(groups[i], cases[i].group);
    EXPECT_EQ(without[i], cases[i].group);
    if (std::isnan(cases[i].confidence)) {
      EXPECT_TRUE(std::isnan(confidence[i]));
    } else {
      EXPECT_EQ(confidence[i], cases[i].confidence);
    }
  }
}

TEST(HardAssignment, SingleComponent) {
  const arma::mat probs(3, 1, arma::fill::ones);
  arma::vec confidence;
  const auto groups = vantorel::hard_assignment(probs, &confidence);
  EXPECT_TRUE(arma::all(groups == 1));
  EXPECT_TRUE(arma::all(confidence == 1.0));
}

TEST(AverageProbabilities, DividesByKeptCount) {
  arma::mat sums = {{3.0, 1.0}, {2.0, 2.0}};
  vantorel::average_probabilities(sums, 4);
  EXPECT_TRUE(arma::approx_equal(sums, arma::mat{{0.75, 0.25}, {0.5, 0.5}},
                                 "absdiff", 0.0));
  // The divisor is the kept count whatever was accumulated, sign included.
  arma::mat negative(1, 1);
  negative(0, 0) = 3.0;
  vantorel::average_probabilities(negative, -3);
  EXPECT_EQ(negative(0, 0), -1.0);
  // No kept iteration: 0 / 0.
  arma::mat none(2, 3, arma::fill::zeros);
  vantorel::average_probabilities(none, 0);
  EXPECT_TRUE(none.has_nan());
  EXPECT_TRUE(arma::all(arma::vectorise(none) != arma::vectorise(none)));
}

}  // namespace
