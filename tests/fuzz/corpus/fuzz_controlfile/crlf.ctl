seqfile = a.phy
outfile = results.txt
	model	=	4	
# comment = 3
alpha = 0.5
ncatG = 4
