"""Common English words for the benchmarks' generated text (files, pages)."""

COMMON_WORDS = ("the of and to in is that for it as with was on be by at this from have or an "
                "they which one you were all we her she there would their will when who him been "
                "has more if no out so said what up its about than into them only new some could "
                "time these two may first then do any like my now over such our man me even most "
                "made after also did many before must through back years where much your way well "
                "down should because each just those people how too little state good very make "
                "world still own see men work long get here between both life being under never "
                "day same another know while last might us great old year off come since against "
                "go came right used take three").split()
