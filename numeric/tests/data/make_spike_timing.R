# Makes spike_timing.txt: two spike trains over 20 s with planted synchrony
# (a share of the second train's spikes follows the first by 2.5 ms) and, for
# them, the correlogram of +-50 ms in 5 ms bins, its peak region, synchrony
# index and thresholds, the z-test p value of every bin, the Poisson check of
# the first train and the jitter-based synchrony index. Spike times lie on a
# 1 ms grid offset so that no lag or spike falls on a bin edge.
# Run once: Rscript make_spike_timing.R > spike_timing.txt
set.seed(7)
duration <- 20
grid1 <- sort(sample(0:19990, 700)) * 0.001 + 0.0003
base2 <- sort(sample(0:19990, 500)) * 0.001 + 0.0008
planted <- grid1[sample(length(grid1), 200)] + 0.0025  # 0.0003 + 2.5 ms: on the second grid
train2 <- sort(unique(round(c(base2, planted), 4)))
train2 <- train2[train2 < duration]
train1 <- grid1
binW <- 0.005; r0 <- -0.05; r1 <- 0.05
n <- as.integer(trunc((r1 - r0) / binW + 1e-9))
zero <- as.integer(trunc(n * (0 - r0) / (r1 - r0) + 1e-9))
lags <- as.vector(outer(train1, train2, function(a, b) b - a))
lags <- lags[abs(lags) <= 1]
# truncation toward zero: a lag less than a bin below the range counts in bin 0
idx <- trunc((lags - r0) / binW)
h <- tabulate(idx[idx >= 0 & idx < n] + 1, nbins = n)
# peak region: the largest rise of the cumulative deviation from the mean
cs <- cumsum(h - mean(h))
lo <- -1; hi <- -1; open <- FALSE; f <- 0; g <- 0
cand <- function() { if (lo < 0 || cs[g + 1] - cs[f + 1] > cs[hi + 1] - cs[lo + 1]) { lo <<- f; hi <<- g } }
for (i in 0:(n - 2)) {
  if (cs[i + 1] <= cs[i + 2]) { if (!open) f <- i; g <- i + 1; open <- TRUE }
  else { if (open) cand(); open <- FALSE }
}
if (open) cand()
w <- hi - lo + 1
inside <- sum(h[(lo + 1):(hi + 1)]); total <- sum(h); outside <- total - inside
baseline <- outside / (n - w)
si <- (inside - baseline * w) / total
thr <- function(alpha) qnorm(1 - alpha) * sqrt(w / ((n - w) * total)) + qnorm(1 - 0.5 / n) / sqrt(n * total)
nb <- as.integer(trunc(duration / binW + 1e-9))
b1 <- tabulate(floor(train1 / binW) + 1, nbins = nb)
b2 <- tabulate(floor(train2 / binW) + 1, nbins = nb)
mu1 <- mean(b1); mu2 <- mean(b2); q1 <- mean(b1^2); q2 <- mean(b2^2)
V <- q1 * q2 - (mu1 * mu2)^2
p <- sapply(0:(n - 1), function(k) {
  j <- k - zero; L <- nb - abs(j)
  S <- sum(b1[(1:L) + max(-j, 0)] * b2[(1:L) + max(j, 0)])
  P <- pnorm((S / L - mu1 * mu2) / sqrt(V / L)); min(P, 1 - P)
})
# Poisson check of the first train's bins
mc <- max(b1); fr <- tabulate(b1 + 1, nbins = mc + 1); N <- nb; lam <- mean(b1)
E <- numeric(mc + 1); last <- mc; s <- 0
for (c in 0:mc) {
  term <- N * lam^c * exp(-lam) / factorial(c)
  if (term < 1) { E[c + 1] <- N - s; last <- if (c == 0) mc else c; break }
  E[c + 1] <- term; s <- s + term
}
chi2 <- sum((fr[1:(last + 1)] - E[1:(last + 1)])^2 / E[1:(last + 1)])
poisson <- pchisq(chi2, last - 1, lower.tail = FALSE)
# jitter-based synchrony index (the first train has more spikes: the second is the reference)
R <- if (length(train1) <= length(train2)) train1 else train2
Tt <- if (length(train1) <= length(train2)) train2 else train1
J <- numeric(100); Z <- numeric(100)
for (k in 1:100) {
  tau <- k * 0.001; E2 <- 0; V2 <- 0; cnt <- 0
  for (r in R) {
    d <- Tt - r; d <- d[abs(d) <= 3 * tau]
    if (length(d) > 0) {
      wsum <- sum(ifelse(abs(d) <= tau, 2 * tau, 3 * tau - abs(d)))
      pp <- wsum / (4 * tau); E2 <- E2 + pp; V2 <- V2 + pp * (1 - pp); cnt <- cnt + 1
    }
  }
  Z[k] <- if (V2 > 0) (cnt - E2) / sqrt(V2) else -1
  J[k] <- 2 * (cnt - E2) / length(R)
}
best <- which.max(J)
cat("train1", sprintf("%.4f", train1), "\n")
cat("train2", sprintf("%.4f", train2), "\n")
cat("histogram", h, "\n")
cat("peak", lo, hi, "\n")
cat("si", sprintf("%.12g", c(si, thr(0.05), thr(0.01))), "\n")
cat("ztest", sprintf("%.9g", p), "\n")
cat("poisson", sprintf("%.9g", poisson), "\n")
cat("jbsi", sprintf("%.12g", c(J[best], Z[best], best)), "\n")
