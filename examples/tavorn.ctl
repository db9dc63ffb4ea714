* tavorn control file for the bundled example: 12 primate mitochondrial
* sequences (see README.md in this folder). Anything after * or # is a comment.

      seqfile = primates.phy   * sequence file
     treefile = primates.trees * tree file
      outfile = results.txt    * main output file

        noisy = 2       * screen output: 0 quiet ... 9 very verbose
      verbose = 0       * 1: also copy the data into the output file
      runmode = 0       * 0: fit the model on the trees of the tree file
                        * 1: data summary and distances only

        model = 4       * 0 JC69, 1 K80, 2 F81, 3 F84, 4 HKY85, 5 T92, 6 TN93, 7 REV
    fix_kappa = 0       * 0: estimate kappa, 1: keep it fixed
        kappa = 2       * initial or fixed kappa

    fix_alpha = 0       * 0: estimate the gamma shape alpha, 1: keep it fixed
        alpha = 0.5     * initial or fixed alpha; 0 means one rate for all sites
        ncatG = 4       * number of gamma rate categories

        clock = 0       * 0: no clock, 1: global clock
        getSE = 1       * 1: standard errors of the estimates
 RateAncestor = 0       * 1: ancestral sequences and rates for sites
    cleandata = 0       * 1: remove columns with gaps or ambiguity codes
