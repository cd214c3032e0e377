# Reference values for statTests_test.cpp, made once with R 4.2.2:
#   Rscript make_stat_tests.R > stat_tests.txt
# Each line: a name and its value(s), printed with 17 significant digits.
x <- c(0.5, 1.25, 2.0, 2.75, 3.5, 1.0, 0.75, 4.25, 2.5, 1.5, 3.0, 0.25)
y <- c(1.5, 2.25, 3.0, 5.75, 6.5, 2.0, 4.75, 7.25, 3.5, 0.5, 5.0, 2.25, 6.0, 4.0, 3.25)
p <- function(name, v) cat(name, formatC(v, digits = 17, format = "g"), "\n")
# F-test: ratio of the larger variance over the smaller, two-sided p.
v <- var.test(y, x)
p("ftest_f", v$statistic)
p("ftest_p", v$p.value)
# Kolmogorov-Smirnov: the statistic (the p value follows the asymptotic series).
p("ks_d", ks.test(x, y, exact = FALSE)$statistic)
# Student t-tests: two-sided, less, greater.
p("t_equal", c(t.test(x, y, var.equal = TRUE)$p.value, t.test(x, y, var.equal = TRUE, alternative = "less")$p.value,
               t.test(x, y, var.equal = TRUE, alternative = "greater")$p.value))
p("t_unequal", c(t.test(x, y)$p.value, t.test(x, y, alternative = "less")$p.value,
                 t.test(x, y, alternative = "greater")$p.value))
# Mann-Whitney U, normal approximation without continuity correction.
p("mwu", c(wilcox.test(x, y, exact = FALSE, correct = FALSE)$p.value,
           wilcox.test(x, y, exact = FALSE, correct = FALSE, alternative = "less")$p.value,
           wilcox.test(x, y, exact = FALSE, correct = FALSE, alternative = "greater")$p.value))
# Regularised incomplete beta and log-gamma.
p("betai_2_3_0.4", pbeta(0.4, 2, 3))
p("betai_0.5_7.5_0.9", pbeta(0.9, 0.5, 7.5))
p("betai_40_25_0.6", pbeta(0.6, 40, 25))
p("betai_3500_4000_0.466", pbeta(0.466, 3500, 4000))
p("betai_3000_3000_0.49", pbeta(0.49, 3000, 3000))
p("gammln_0.5", lgamma(0.5))
p("gammln_7.25", lgamma(7.25))
p("gammln_1234.5", lgamma(1234.5))
# Kolmogorov tail probabilities Q(z) = 2 sum (-1)^(k-1) exp(-2 k^2 z^2).
q <- function(z) { k <- 1:200; 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * z^2)) }
p("ksq_0.5", q(0.5))
p("ksq_1.0", q(1.0))
p("ksq_1.18", q(1.18))
p("ksq_2.0", q(2.0))
