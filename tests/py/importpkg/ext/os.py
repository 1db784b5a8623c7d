MARK = 'file os'
