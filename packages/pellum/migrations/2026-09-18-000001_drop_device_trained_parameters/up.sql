DELETE FROM settings WHERE key = 'fsrs_parameters' OR key LIKE 'fsrs_parameters:%';
