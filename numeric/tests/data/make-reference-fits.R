# Makes reference-fits.txt: noiseless samples of the built-in curve models and the
# least-squares fits R computes for them (nls for the nonlinear models, lm for the
# polynomials). The amplitudes are of photon-count size: the program's fit stops
# on an absolute chi-square change of 0.1. Run from this folder: Rscript make-reference-fits.R
# Each case is four lines: "case NAME MODEL", "x ...", "y ...", "fit ..." with the
# parameters in the order of the program's model.

out <- file("reference-fits.txt", "w")
cat("# Made by make-reference-fits.R with", R.version.string, "\n", file = out)
ctl <- nls.control(scaleOffset = 1, maxiter = 200, tol = 1e-8)
num <- function(v) paste(sprintf("%.17g", v), collapse = " ")
emit <- function(name, model, x, y, fit) {
  cat("case", name, model, "\n", file = out)
  cat("x", num(x), "\n", file = out)
  cat("y", num(y), "\n", file = out)
  cat("fit", num(fit), "\n", file = out)
}

x <- seq(0, 4.9, by = 0.1)

y <- 1e5 * exp(-0.7 * x)
f <- nls(y ~ a * exp(b * x), start = list(a = 9e4, b = -0.6), control = ctl)
emit("exponential", 1, x, y, coef(f)[c("a", "b")])

y <- 2e4 + 1.5e5 * exp(-0.35 * x)
f <- nls(y ~ c + a * exp(b * x), start = list(c = 1.5e4, a = 1.4e5, b = -0.4), control = ctl)
emit("exponential_offset", 2, x, y, coef(f)[c("c", "a", "b")])

# Over a longer span, so that the offset and the slow decay are told apart.
x3 <- seq(0, 19.6, by = 0.4)
y <- 1e4 + 2e5 * exp(-0.8 * x3) + 8e4 * exp(-0.15 * x3)
f <- nls(y ~ c + a1 * exp(b1 * x3) + a2 * exp(b2 * x3),
         start = list(c = 9e3, a1 = 1.9e5, b1 = -0.7, a2 = 8.5e4, b2 = -0.17), control = ctl)
emit("two_exponentials_offset", 3, x3, y, coef(f)[c("c", "a1", "b1", "a2", "b2")])

y <- 3e5 * exp(-1.5 * x) + 1e5 * exp(-0.2 * x)
f <- nls(y ~ a1 * exp(b1 * x) + a2 * exp(b2 * x),
         start = list(a1 = 2.8e5, b1 = -1.3, a2 = 1.1e5, b2 = -0.25), control = ctl)
emit("two_exponentials", 4, x, y, coef(f)[c("a1", "b1", "a2", "b2")])

y <- 5e4 - 1.2e4 * x + 3.5e3 * x^2
f <- lm(y ~ x + I(x^2))
emit("quadratic", 5, x, y, unname(coef(f)))

y <- 2.5e4 + 4e3 * x
f <- lm(y ~ x + I(x^2))
emit("line", 5, x, y, unname(coef(f)))

y <- 8e4 * exp(-0.5 * ((x - 2.3) / 0.6)^2)
f <- nls(y ~ A * exp(-0.5 * ((x - mu) / s)^2), start = list(A = 7.5e4, s = 0.5, mu = 2.2), control = ctl)
emit("gaussian", 6, x, y, coef(f)[c("A", "s", "mu")])

y <- 9e4 * exp(-0.5 * ((x - 1.8) / 0.4)^2) + 3e4 * exp(-0.5 * ((x - 3.4) / 0.5)^2)
f <- nls(y ~ A1 * exp(-0.5 * ((x - m1) / s1)^2) + A2 * exp(-0.5 * ((x - m2) / s2)^2),
         start = list(A1 = 8.5e4, s1 = 0.45, m1 = 1.9, A2 = 3.2e4, s2 = 0.45, m2 = 3.3), control = ctl)
emit("two_gaussians", 7, x, y, coef(f)[c("A1", "s1", "m1", "A2", "s2", "m2")])

close(out)
