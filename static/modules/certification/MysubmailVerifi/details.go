{"tag":"MysubmailVerifi","name":"赛邮实名认证","version":"1.0"}
