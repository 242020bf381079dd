#pragma once
// The demo module's instances. The panel runs one copy of the module per
// request, many at once, so the store is shared by processes: each instance
// is a file of its own, replaced whole, and a change locks one byte of a
// lock file for as long as it takes. Whatever the number of instances, an
// action reads and writes only its own instance (and a new one the id
// counter), so orders do not slow down as the store grows.
//
// Layout under the store's folder:
//   instances/<id>.json  one instance, a JSON object of texts
//   next-id              the next id to hand out (fixed-width digits); not
//                        synced per order, so after a machine crash it may
//                        lag the files: a new instance never replaces a
//                        file, and a clash moves the counter above them all
//   locks                byte 0 locked while next-id changes, byte <id>
//                        while instance <id> changes (no content)
//   instances.json       the store's older single-file form: converted on
//                        first use, then kept as instances.json.converted
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace demo {

using Instance = std::map<std::string, std::string>;  // member -> text

// The folder the demo module keeps its store in, relative to the working
// directory (the installation's folder).
inline constexpr const char* kDataDir = "static/modules/product/DemoProduct/data";

// The highest id: the module reads an id back from a service's settings as
// at most 17 digits.
inline constexpr long long kMaxInstanceId = 99'999'999'999'999'999LL;

class InstanceStore {
 public:
  explicit InstanceStore(std::filesystem::path dir);
  ~InstanceStore();
  InstanceStore(const InstanceStore&) = delete;
  InstanceStore& operator=(const InstanceStore&) = delete;

  // Stores inst under a new id. Returns an error text ("" on success); once
  // it returns "", the instance survives a crash of this process or the
  // machine.
  std::string Create(const Instance& inst, long long& id);

  // Runs change on instance id under its lock and writes the instance back
  // when change returns true. found tells whether there was one. Returns an
  // error text ("" on success, also when there is none).
  std::string Update(long long id, const std::function<bool(Instance&)>& change, bool& found);

  // Removes instance id; one that is not there counts as removed.
  std::string Remove(long long id);

  // A copy of instance id; nullopt when there is none or it cannot be read.
  std::optional<Instance> Find(long long id);

  // Every instance and the next id, for inspection (tests, the bench's
  // filler): reading all of it costs as much as there is.
  std::map<long long, Instance> All();
  long long NextId();

 private:
  std::string ConvertSingleFile();
  std::string TakeId(long long& id, bool rescan);
  std::string WriteInstance(long long id, const Instance& inst, bool replace, bool durable);

  std::filesystem::path dir_;
  std::string openError_;  // set when the folder cannot be used: every action answers it
  int dirFd_ = -1;         // the store's folder
  int instancesFd_ = -1;   // its instances folder
  int counterFd_ = -1;     // next-id
};

// The store of this installation's demo module.
InstanceStore& Store();

}  // namespace demo
