# Makes analysis_reference.txt: R's lm, mean and sd of the synthetic traces that
# plotAnalysis_test.cpp builds the same way (30 frames one second apart; values
# exact in single precision). Run once with: Rscript analysis_reference.R
t <- 0:29
traces <- list(
  a = ((t * 7) %% 11) * 0.25 + 0.5 * t,
  b = 40 - 1.25 * t + ((t * 5) %% 7) * 0.5
)
out <- c("# trace intercept slope mean sd n (lm over frames 0-29, mean and sd over frames 5-24)")
for (name in names(traces)) {
  y <- traces[[name]]
  fit <- coef(lm(y ~ t))
  w <- y[6:25]
  out <- c(out, sprintf("%s %.17g %.17g %.17g %.17g %d", name, fit[1], fit[2], mean(w), sd(w), length(w)))
}
writeLines(out, "analysis_reference.txt")
