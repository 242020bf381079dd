{"tag":"XunHuPay","name":"虎皮椒支付","version":"1.0"}
