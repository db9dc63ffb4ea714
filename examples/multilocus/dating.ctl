* tavorn control file: divergence times over three loci of the primate
* mitochondrial alignment (see README.md in this folder).

      seqfile = primates3.phy   * three loci, consecutive data sets
     treefile = primates3.trees * rooted master tree with calibrated nodes
      outfile = dating.txt      * main output file

        noisy = 2
      verbose = 0
        ndata = 3       * number of loci
        clock = 5       * 5: global clock per locus; 6: rate smoothing and rate groups

        model = 4       * HKY85
    fix_kappa = 0       * estimate one kappa per locus
        kappa = 2
    fix_alpha = 1       * one rate for all sites
        alpha = 0
        getSE = 1       * standard errors of ages and rates
    cleandata = 0
