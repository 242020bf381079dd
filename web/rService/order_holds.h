#pragma once
// Holds on the limits of an order (stock, a coupon's uses, a buyer's uses
// of a coupon, a buyer's services of a product) while the product module
// provisions it. Orders racing for the last units are turned away before
// the module creates an instance for them, not after; the booking
// transaction still decides what is sold.
#include <string>
#include <vector>

#include "web/rService/order_parts.h"

namespace rService::order {

// The holds of one order, released when it goes (booked or refused).
class OrderHolds {
 public:
  OrderHolds() = default;
  OrderHolds(OrderHolds&&) noexcept = default;
  OrderHolds& operator=(OrderHolds&&) noexcept = default;
  ~OrderHolds();

 private:
  friend std::string HoldOrderLimits(const OrderRequest& o, bool stockLimited, const std::string& buylimit,
                                     const PriceResult& charge, OrderHolds& holds);
  std::vector<std::string> keys_;
};

// Takes a hold on each limit the order is under, counting the orders of
// this process that hold it against what the database has left now. The
// refusal the booking would give when one is used up ("" when held).
// stockLimited: the order's read of the product found a stock (an order
// that read it unlimited is booked without one, so it holds none).
std::string HoldOrderLimits(const OrderRequest& o, bool stockLimited, const std::string& buylimit,
                            const PriceResult& charge, OrderHolds& holds);

}  // namespace rService::order
