/*
 * Evaluates gamma, chi-square and normal probabilities with series, continued fractions and
 * rational fits, then builds rate categories and their transition matrix on top. Control runs
 * upwards: the log gamma feeds the incomplete gamma ratio, which drives the chi-square quantile,
 * which sets the category boundaries. The bivariate normal joins the normal tail with
 * Gauss-Legendre sums and supplies the transition cells. The only state is constant tables, so
 * results depend on the arguments alone. Some bad arguments are fatal while others return
 * sentinels such as -1, 9999 or 999, which a caller has to tell from real values.
 */
#include "numerics/distributions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "util/error.h"
#include "util/log.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Iteration caps for the expansions that carry no bound of their own; far
// above what any valid argument needs, they only stop NaN or absurd input
// from looping for ever.
constexpr int MAX_SERIES = 1000000;
constexpr int MAX_REFINE = 1000;

// Gauss-Legendre tables: the positive abscissae on [-1, 1] in increasing
// order and their weights.
const double GL10x[5] = {0.14887433898163122, 0.4333953941292472, 0.6794095682990244,
                         0.8650633666889845, 0.9739065285171717};
// Weight i belongs to abscissa i. The rule is symmetric, so a user evaluates at both +x and -x
// with the same weight; the stored half therefore sums to 1, not 2.
const double GL10w[5] = {0.29552422471475287, 0.26926671930999635, 0.21908636251598204,
                         0.1494513491505806, 0.06667134430868814};
const double GL20x[10] = {0.07652652113349734, 0.22778585114164507, 0.37370608871541955,
                          0.5108670019508271,  0.636053680726515,   0.7463319064601508,
                          0.8391169718222188,  0.912234428251326,   0.9639719272779138,
                          0.9931285991850949};
const double GL20w[10] = {0.15275338713072584, 0.14917298647260374, 0.14209610931838204,
                          0.13168863844917664, 0.11819453196151841, 0.10193011981724044,
                          0.08327674157670475, 0.06267204833410907, 0.04060142980038694,
                          0.017614007139152118};
const double GL32x[16] = {
    0.04830766568773832, 0.1444719615827965, 0.23928736225213706, 0.33186860228212767,
    0.42135127613063533, 0.5068999089322294, 0.5877157572407623,  0.6630442669302152,
    0.7321821187402897,  0.7944837959679424, 0.84936761373257,    0.8963211557660521,
    0.9349060759377397,  0.9647622555875064, 0.9856115115452684,  0.9972638618494816};
const double GL32w[16] = {
    0.0965400885147278,  0.09563872007927486,  0.09384439908080457,  0.09117387869576389,
    0.08765209300440381, 0.08331192422694675,  0.07819389578707031,  0.0723457941088485,
    0.06582222277636185, 0.058684093478535544, 0.050998059262376175, 0.04283589802222668,
    0.03427386291302143, 0.02539206530926206,  0.01627439473090567,  0.007018610009470096};
const double GL64x[32] = {
    0.024350292663424433, 0.07299312178779904, 0.12146281929612056, 0.16964442042399283,
    0.21742364374000708,  0.2646871622087674,  0.31132287199021097, 0.3572201583376681,
    0.4022701579639916,   0.4463660172534641,  0.48940314570705296, 0.5312794640198946,
    0.571895646202634,    0.6111553551723933,  0.6489654712546573,  0.6852363130542333,
    0.7198818501716109,   0.7528199072605319,  0.7839723589433414,  0.8132653151227975,
    0.8406292962525803,   0.8659993981540928,  0.8893154459951141,  0.9105221370785028,
    0.9295691721319396,   0.9464113748584028,  0.9610087996520538,  0.973326827789911,
    0.983336253884626,    0.9910133714767443,  0.9963401167719553,  0.9993050417357722};
const double GL64w[32] = {
    0.048690957009139724, 0.04857546744150343,  0.048344762234802954, 0.04799938859645831,
    0.04754016571483031,  0.04696818281621002,  0.046284796581314416, 0.04549162792741814,
    0.044590558163756566, 0.04358372452932345,  0.04247351512365359,  0.04126256324262353,
    0.03995374113272034,  0.038550153178615626, 0.03705512854024005,  0.035472213256882386,
    0.033805161837141606, 0.03205792835485155,  0.030234657072402478, 0.028339672614259483,
    0.02637746971505466,  0.024352702568710874, 0.022270173808383253, 0.02013482315353021,
    0.017951715775697343, 0.015726030476024718, 0.013463047896718643, 0.011168139460131128,
    0.008846759826363947, 0.006504457968978363, 0.004147033260562468, 0.001783280721696433};

}  // namespace

// The cap keeps the product well inside int (10! = 3628800). Any n below 2, negatives included,
// skips the loop and gives 1.
int Factorial(int n) {
  if (n > 10) FatalError("n>10 in factorial");
  int f = 1;
  for (int i = 2; i <= n; i++) f *= i;
  return f;
}

double lnGamma(double x) {
  // Gamma(x) = (x-1)! for whole x, so x = 5 gives ln 24. The upper bound 11 keeps the argument
  // within Factorial's limit of 10.
  if (x >= 2 && x <= 11 && x == std::floor(x))
    return std::log(static_cast<double>(Factorial(static_cast<int>(x) - 1)));
  if (x <= 0) FatalError("lnGamma not implemented for x<0");
  double correction = 0;
  if (x < 7) {
    // Gamma(x) = Gamma(x + m) / (x (x+1) ... (x+m-1)) with x + m >= 7.
    double f = 1, z = x - 1;
    while (++z < 7) f *= z;
    // For x = 2.5 the product is 2.5 * 3.5 * 4.5 * 5.5 * 6.5 and x becomes 7.5; the log of the
    // product is taken off again below.
    x = z;
    correction = -std::log(f);
  }
  // Stirling's series in 1/x, cut after the x^-7 term. It is accurate only for large x, hence the
  // shift to 7 or more above.
  double z = 1 / (x * x);
  return correction + (x - 0.5) * std::log(x) - x + 0.918938533204673 +
         (((-0.000595238095238 * z + 0.000793650793651) * z - 0.002777777777778) * z +
          0.083333333333333) /
             x;
}

double IncompleteGamma(double x, double alpha, double ln_gamma_alpha) {
  constexpr double accurate = 1e-10, overflow = 1e60;
  if (x == 0) return 0;
  if (x < 0 || alpha <= 0) return -1;
  // x^alpha e^-x / Gamma(alpha), formed in logs so that the power and the gamma function cannot
  // overflow separately.
  double factor = std::exp(alpha * std::log(x) - x - ln_gamma_alpha);
  // The continued fraction yields the upper tail, hence the 1 - factor * g on return. In the
  // remaining region x is below alpha or at most 1, so every series ratio x / c is below 1 and the
  // terms shrink from the start.
  if (x > 1 && x >= alpha) {
    // continued fraction
    double s = 1 - alpha, t = s + x + 1, term = 0;
    // Numerator and denominator pairs of successive convergents: pn[0]/pn[1] is the older,
    // pn[2]/pn[3] the latest, and pn[4]/pn[5] receives the next.
    double pn[6] = {1, x, x + 1, x * t, 0, 0};
    double g = pn[2] / pn[3];
    for (int it = 0; it < MAX_SERIES; it++) {
      s++;
      t += 2;
      term++;
      double an = s * term;
      pn[4] = t * pn[2] - an * pn[0];
      pn[5] = t * pn[3] - an * pn[1];
      // A zero denominator gives no convergent; g is kept and the recurrence simply moves on.
      if (pn[5] != 0) {
        double r = pn[4] / pn[5];
        double dif = std::fabs(g - r);
        if (dif <= accurate && dif <= accurate * r) return 1 - factor * g;
        g = r;
      }
      for (int i = 0; i < 4; i++) pn[i] = pn[i + 2];
      // Only ratios of the pn matter, so dividing all four carried values by one constant prevents
      // overflow without changing any convergent.
      if (std::fabs(pn[4]) >= overflow)
        for (int i = 0; i < 4; i++) pn[i] /= overflow;
    }
    return -1;
  }
  // series
  double g = 1, term = 1, c = alpha;
  for (int it = 0; it < MAX_SERIES; it++) {
    c++;
    term *= x / c;
    g += term;
    // The sum starts at 1 and only grows, so this absolute test bounds the relative size of the
    // last term too.
    if (term <= accurate) return g * factor / alpha;
  }
  return -1;
}

double NormalQuantile(double prob) {
  constexpr double a0 = -0.322232431088, a1 = -1, a2 = -0.342242088547, a3 = -0.0204231210245,
                   a4 = -0.453642210148e-4;
  constexpr double b0 = 0.099348462606, b1 = 0.588581570495, b2 = 0.531103462366,
                   b3 = 0.10353775285, b4 = 0.0038560700634;
  // Work on the smaller tail and restore the sign at the end, since the quantile is antisymmetric
  // about 0.5.
  double q = prob < 0.5 ? prob : 1 - prob;
  // Also catches prob = 0 and prob = 1, where q = 0 would make 1 / (q * q) infinite.
  if (q < 1e-20) return prob < 0.5 ? -999 : 999;
  double y = std::sqrt(std::log(1 / (q * q)));
  double z = y + ((((y * a4 + a3) * y + a2) * y + a1) * y + a0) /
                     ((((y * b4 + b3) * y + b2) * y + b1) * y + b0);
  return prob < 0.5 ? -z : z;
}

double NormalCDF(double x) {
  double y = std::fabs(x), w = y * y / 2, q;
  if (y < 1.28) {
    q = 0.5 - y * (0.398942280444 -
                   0.399903438504 * w /
                       (w + 5.75885480458 -
                        29.8213557808 / (w + 2.62433121679 + 48.6959930692 / (w + 5.92885724438))));
  } else {
    q = 0.398942280385 * std::exp(-w) /
        (y - 3.8052e-8 +
         1.00000615302 /
             (y + 3.98064794e-4 +
              1.98615381364 /
                  (y - 0.151679116635 +
                   5.29330324926 / (y + 4.8385912808 -
                                    15.1508972451 / (y + 0.742380924027 +
                                                     30.789933034 / (y + 3.99019417011))))));
  }
  // q is the upper tail beyond |x|. For negative x it is returned directly, which keeps tiny
  // probabilities that a subtraction from 1 would round away.
  return x < 0 ? q : 1 - q;
}

double ChiSquareQuantile(double prob, double v) {
  constexpr double e = 0.5e-6, aa = 0.6931471805;
  if (prob < 0.000001) return 0;
  if (prob > 0.999999) return 9999;
  if (v <= 0) return -1;

  double xx = v / 2, c = xx - 1, g = lnGamma(xx), ch;
  // Small v for this prob: invert the leading term of the series for the distribution function.
  // With prob = 0.05 and v = 1 the bracket is 0.0627, and its square gives a start of 0.00393.
  if (v < -1.24 * std::log(prob)) {
    ch = std::pow(prob * xx * std::exp(g + xx * aa), 1 / xx);
    // A start below the tolerance is returned unrefined, which also keeps a value underflowed to 0
    // out of std::log(ch) below.
    if (ch - e < 0) return ch;
  } else if (v > 0.32) {
    double x = NormalQuantile(prob), p1 = 0.222222 / v;
    // Wilson-Hilferty start: the cube root of chi-square / v is nearly normal with variance 2 /
    // (9v). Far in the upper tail the next line replaces it with a tail approximation.
    ch = v * std::pow(x * std::sqrt(p1) + 1 - p1, 3.0);
    if (ch > 2.2 * v + 6) ch = -2 * (std::log(1 - prob) - c * std::log(0.5 * ch) + g);
  } else {
    ch = 0.4;
    double a = std::log(1 - prob);
    for (int it = 0; it < MAX_REFINE; it++) {
      double q = ch, p1 = 1 + ch * (4.67 + ch), p2 = ch * (6.73 + ch * (6.66 + ch));
      double t = -0.5 + (4.67 + 2 * ch) / p1 - (6.73 + ch * (13.32 + 3 * ch)) / p2;
      ch -= (1 - std::exp(a + g + 0.5 * ch + c * aa) * p2 / p1) / t;
      // Written as a negated comparison so that NaN also leaves the loop; a 1% change is enough
      // for a starting value.
      if (!(std::fabs(q / ch - 1) > 0.01)) break;
    }
  }
  for (int it = 0; it < MAX_REFINE; it++) {
    double q = ch, p1 = 0.5 * ch;
    double t = IncompleteGamma(p1, xx, g);
    if (t < 0) FatalError("\nIncompleteGamma");
    double p2 = prob - t;
    // p2 is the probability still missing and the exponential is one over the density at ch, so t
    // is the plain Newton step. The s1 to s6 terms add higher-order corrections to it.
    t = p2 * std::exp(xx * aa + g + p1 - c * std::log(ch));
    double b = t / ch, a = 0.5 * t - b * c;
    double s1 = (210 + a * (140 + a * (105 + a * (84 + a * (70 + 60 * a))))) / 420;
    double s2 = (420 + a * (735 + a * (966 + a * (1141 + 1278 * a)))) / 2520;
    double s3 = (210 + a * (462 + a * (707 + 932 * a))) / 2520;
    double s4 = (252 + a * (672 + 1182 * a) + c * (294 + a * (889 + 1740 * a))) / 5040;
    double s5 = (84 + 264 * a + c * (175 + 606 * a)) / 2520;
    double s6 = (120 + c * (346 + 127 * c)) / 5040;
    ch +=
        t * (1 + 0.5 * t * s1 - b * c * (s1 - b * (s2 - b * (s3 - b * (s4 - b * (s5 - b * s6))))));
    if (!(std::fabs(q / ch - 1) > e)) break;
  }
  return ch;
}

void DiscreteGammaRates(double* freqK, double* rK, double alpha, double beta, int K, int median) {
  double mean = alpha / beta;
  for (int i = 0; i < K; i++) freqK[i] = 1.0 / K;
  if (K == 1) {  // one category: the mean itself (no boundaries to read)
    rK[0] = mean;
    return;
  }
  if (median) {
    // A gamma quantile is the chi-square quantile with 2 alpha degrees of freedom over 2 beta. K =
    // 4 takes the midpoints 1/8, 3/8, 5/8 and 7/8; their average is not the mean, so t collects
    // the sum for rescaling.
    double t = 0;
    for (int i = 0; i < K; i++)
      t += rK[i] = ChiSquareQuantile((2 * i + 1) / (2.0 * K), 2 * alpha) / (2 * beta);
    for (int i = 0; i < K; i++) rK[i] *= mean * K / t;
  } else {
    // rK[j] first holds P_j, the mass of Gamma(alpha+1, beta) below boundary j.
    double lnga1 = lnGamma(alpha + 1);
    for (int j = 0; j < K - 1; j++)
      rK[j] = IncompleteGamma(ChiSquareQuantile((j + 1.0) / K, 2 * alpha) / (2 * beta) * beta,
                              alpha + 1, lnga1);
    double m = mean * K;
    // Go from the top down, because each category needs the P_j below it before that slot is
    // overwritten. The differences telescope to 1, so the K rates average exactly to the mean.
    rK[K - 1] = (1 - rK[K - 2]) * m;
    for (int i = K - 2; i > 0; i--) rK[i] = (rK[i] - rK[i - 1]) * m;
    rK[0] *= m;
  }
}

// The pointers refer to static tables and must not be freed. An unsupported count leaves *x and *w
// untouched.
int GaussLegendrePoints(const double** x, const double** w, int npoints) {
  switch (npoints) {
    case 10:
      *x = GL10x, *w = GL10w;
      return 0;
    case 20:
      *x = GL20x, *w = GL20w;
      return 0;
    case 32:
      *x = GL32x, *w = GL32w;
      return 0;
    case 64:
      *x = GL64x, *w = GL64w;
      return 0;
    default:
      Log(LogLevel::QUIET, "use 10, 20, 32 or 64 nodes for legendre.\n");
      return -1;
  }
}

double LBinormal(double h, double k, double r) {
  if (std::fabs(r) > 1) FatalError("|r| > 1 in LBinormal");
  if (h > k) std::swap(h, k);
  const double *gx, *gw;
  int ng = std::fabs(r) < 0.3 ? 10 : 20;
  GaussLegendrePoints(&gx, &gw, ng);
  // The tables hold half the nodes; the sgn loops supply the mirrored half.
  ng /= 2;
  double L = 0;
  if (std::fabs(r) < 0.925) {
    // The value for independent variables, to which the integral over the correlation angle from 0
    // to asin(r) is added.
    L = NormalCDF(-h) * NormalCDF(-k);
    if (std::fabs(r) > 1e-10) {
      double hs = (h * h + k * k) / 2, as = std::asin(r), hk = h * k, sum = 0;
      for (int i = 0; i < ng; i++)
        for (int sgn = -1; sgn <= 1; sgn += 2) {
          double sn = std::sin(as * (1 + sgn * gx[i]) / 2);
          sum += gw[i] * std::exp((sn * hk - hs) / (1 - sn * sn));
        }
      // With h = k = 0 and r = 0.5 every exponential is 1 and sum is 2, so this adds 1/12 to 1/4
      // and gives the exact 1/3.
      L += as / (4 * PI) * sum;
    }
  } else {
    // k changes sign below for negative r, but the final correction needs the original.
    double k0 = k;
    if (r < 0) k = -k;
    double hk = h * k;
    // At |r| = 1 as would be 0 and bs / as undefined; L stays 0 and the limiting terms below give
    // the whole answer.
    if (std::fabs(r) < 1) {
      // Near |r| = 1 the integrand is too sharp for quadrature alone: its leading expansion is
      // integrated in closed form, and the nodes handle only the remainder.
      double as = (1 - r) * (1 + r), a = std::sqrt(as), bs = (h - k) * (h - k), b = std::sqrt(bs);
      double c = (4 - hk) / 8, d = (12 - hk) / 16, e = -(bs / as + hk) / 2;
      L = e > -500
              ? a * std::exp(e) * (1 - c * (bs - as) * (1 - d * bs / 5) / 3 + c * d * as * as / 5)
              : 0;
      if (hk > -500)
        L -= std::exp(-hk / 2) * std::sqrt(2 * PI) * NormalCDF(-b / a) * b *
             (1 - c * bs * (1 - d * bs / 5) / 3);
      a /= 2;
      for (int i = 0; i < ng; i++)
        for (int sgn = -1; sgn <= 1; sgn += 2) {
          double xs = a * (1 + sgn * gx[i]);
          xs *= xs;
          double rs = std::sqrt(1 - xs);
          e = -(bs / xs + hk) / 2;
          if (e > -500)
            L += a * gw[i] * std::exp(e) *
                 (std::exp(-hk * (1 - rs) / (2 * (1 + rs))) / rs - (1 + c * xs * (1 + d * xs)));
        }
      L = -L / (2 * PI);
    }
    if (r > 0) {
      L += NormalCDF(-std::max(h, k));
    } else {
      // For r = -1 the event is h < X < -k0, empty unless h + k0 < 0. With h = k0 = -1 this gives
      // 0.8413 - 0.1587 = 0.6827.
      L = -L;
      if (h + k0 < 0) L += NormalCDF(-h) - NormalCDF(k0);
    }
  }
  if (L < -1e-12) Log(LogLevel::QUIET, "L = %.9g very negative.  Let me know please.\n", L);
  if (L < 0) L = 0;
  return L;
}

void AutoDiscreteGamma(double* catTrans, double* catFreq, double* catRate, double* rho1,
                       double alpha, double rho, int K) {
  double* M = catTrans;
  // catRate holds the normal boundaries until DiscreteGammaRates fills it.
  double* z = catRate;
  for (int i = 0; i < K - 1; i++) z[i] = NormalQuantile((i + 1.0) / K);
  // Stands in for an infinite last boundary; the normal mass beyond 20 is negligible in double
  // precision.
  z[K - 1] = 20;
  // By symmetry, negating both limits turns the upper-tail probability into P(X < z[i], Y < z[j]),
  // a cumulative table.
  for (int i = 0; i < K; i++)
    for (int j = 0; j < K; j++) M[i * K + j] = LBinormal(-z[i], -z[j], rho);
  // Difference the cumulative table into cells, largest i + j first, so that
  // every cumulative value read is still intact.
  for (int s = 2 * (K - 1); s >= 0; s--)
    for (int i = std::min(s, K - 1); i >= 0 && s - i < K; i--) {
      int j = s - i;
      double t = M[i * K + j];
      if (i > 0) t -= M[(i - 1) * K + j];
      if (j > 0) t -= M[i * K + j - 1];
      if (i > 0 && j > 0) t += M[(i - 1) * K + j - 1];
      // Each row category has mass 1/K, so multiplying by K turns joint into conditional
      // probability. For K = 2 and rho = 0 the last cell is (1 - 0.5 - 0.5 + 0.25) * 2 = 0.5.
      M[i * K + j] = t * K;
      if (M[i * K + j] < 0)
        Log(LogLevel::QUIET, "M(%d,%d) =%12.8f<0\n", i + 1, j + 1, M[i * K + j]);
    }
  DiscreteGammaRates(catFreq, catRate, alpha, alpha, K, 0);
  // Equal shape and rate make the mean rate 1, so a - 1 is the covariance between neighbours and b
  // - 1 the variance.
  double a = 0, b = 0;
  for (int i = 0; i < K; i++) {
    for (int j = 0; j < K; j++) a += M[i * K + j] * catFreq[i] * catRate[i] * catRate[j];
    b += catRate[i] * catRate[i] * catFreq[i];
  }
  *rho1 = (a - 1) / (b - 1);
}
