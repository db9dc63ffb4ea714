      seqfile = primates.phy   * sequence data file name
      outfile = results.txt            * main result file
     treefile = primates.trees * tree structure file name

        noisy = 3   * 0,1,2,3: how much rubbish on the screen
      verbose = 1   * 1: detailed output, 0: concise output
      runmode = 0   * 0: user tree;  1: semi-automatic;  2: automatic
                    * 3: StepwiseAddition; (4,5):PerturbationNNI

        model = 4   * 0:JC69, 1:K80, 2:F81, 3:F84, 4:HKY85
        Mgene = 0   * 0:rates, 1:separate
    fix_kappa = 0   * 0: estimate kappa; 1: fix kappa at value below
        kappa = 5   * initial or fixed kappa
    fix_alpha = 0   * 0: estimate alpha; 1: fix alpha at value below
        alpha = 0.5 * initial or fixed alpha, 0:infinity (constant rate)
       Malpha = 0   * 1: different alpha's for genes, 0: one alpha
        ncatG = 5   * # of categories in the dG, AdG, or nparK models of rates
      fix_rho = 1
          rho = 0.
        nparK = 0
        clock = 0   * 0:no clock, 1:clock; 2:local clock; 3:CombinedAnalysis
        nhomo = 0
        getSE = 1   * 0: don't want them, 1: want S.E.s of estimates
 RateAncestor = 1   * (0,1,2): rates (alpha>0) or ancestral states
   Small_Diff = 7e-6
    cleandata = 1  * remove sites with ambiguity data (1:yes, 0:no)?
        ndata = 1
       method = 0
  fix_blength = 1
        icode = 0
    bootstrap = 0
    fix_rgene = 0
