// Plugin and PagePlugin: the base classes of every report plug-in. The host
// drives an instance through the virtual slots below, in this order, one call
// at a time on one thread. HostContext is what the host lends every
// instance: for now the default location of the report's images.
#ifndef BREAKOUT_HOST_PLUGIN_H_
#define BREAKOUT_HOST_PLUGIN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/access_format.h"
#include "host/filter.h"
#include "host/page_sink.h"
#include "host/report_about.h"
#include "host/serialize.h"
#include "host/string.h"
#include "host/vtexp.h"

class HostContext {
 public:
  explicit HostContext(const String& image_location) : imageLocation(image_location) {}
  const String& DefaultImageLocation() const { return imageLocation; }

  String imageLocation;
};

class Plugin {
 public:
  typedef int PluginType;

  explicit Plugin(const String& name) : dateMode(0), pluginName(name), hostContext(nullptr) {}
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  virtual ~Plugin() = default;
  virtual void LoadSettings(Settings* settings) {}
  virtual void LoadState(Serialize& stream) = 0;
  virtual void SaveState(Serialize& stream) = 0;
  virtual void ResetState() = 0;
  virtual const String& GetName() const { return pluginName; }
  virtual String GetPluginFullName() const { return pluginName; }
  virtual PluginType GetType() const = 0;
  virtual void ProcessAccess(AccessFormatPlugin& access) = 0;
  virtual void OutputHTML(std::ostream& out, Settings& settings) = 0;
  // Makes `name` usable as a file name (letters, digits, '-', '_', '.');
  // returns 1 when it had to change it.
  virtual int ValidateName(String& name);
  virtual void GetFullName(Settings& settings, String& full_name, int number) = 0;
  // Fills `about` as the instance stands now (host/report_about.h).
  virtual void Describe(Settings& settings, ReportAbout& about) {}
  // Writes to `out` (an empty stream), as SaveState would, the sum of
  // states this plug-in saved, in the order given (each plug-in says how
  // states add up); this instance's own state is not part of it. Returns
  // states.size(), or the index of the first state that is damaged or of
  // an unknown version. The default merges nothing: 0.
  virtual size_t MergeStates(std::vector<Serialize>& states, Serialize& out);
  // Writes the report as several pages into `sink`: its main page
  // `stem`.html, the others under `stem`.days/. False, the default, for a
  // plug-in whose report is one page: the host then writes OutputHTML
  // into `stem`.html. `title` is the instance's full name.
  virtual bool OutputPages(PageSink& sink, const std::string& stem, const std::string& title,
                           Settings& settings) {
    return false;
  }

  // A store kept by day (Date::ClockDay of each hit), so that the host can
  // save, reload and let go of one day at a time. The days whose hits are
  // held are those recorded or loaded since the last reset and not let go.
  // A plug-in that does not keep days answers false and ignores the rest.
  virtual bool KeepsDays() const { return false; }
  // The held days, oldest first.
  virtual std::vector<int64_t> HeldDays() const { return {}; }
  // Writes the hits of one held day as a stream LoadState also reads.
  virtual void SaveDay(int64_t day, Serialize& stream) {}
  // Adds the hits of SaveDay's stream to the store, after those held of
  // their visitors (no reset); their days are held from then on. False, and
  // nothing added, when the stream is damaged. The host reloads a day that
  // was let go before recording more hits of it.
  virtual bool LoadDay(Serialize& stream) { return false; }
  // Lets go of the hits of a held day, keeping what the pages above the
  // days need of it (its totals).
  virtual void ReleaseDay(int64_t day) {}
  // The totals of every day, held or let go, and what LoadDaysIndex reads.
  virtual void SaveDaysIndex(Serialize& stream) {}
  // Gives the totals of the days that are neither held nor let go of since
  // the run began (the host may read the index once the days it had to
  // read are done); false when damaged.
  virtual bool LoadDaysIndex(Serialize& stream) { return false; }
  // Writes the pages of one held day only, as OutputPages writes them;
  // OutputPages writes those of every held day and the pages above the
  // days, over every day held or let go. False when there are none.
  virtual bool OutputDayPages(PageSink& sink, const std::string& stem, const std::string& title,
                              Settings& settings, int64_t day) {
    return false;
  }

  // The hits of a held day, taken out of the store as ReleaseDay lets go
  // of them. Save writes what SaveDay would have written; it may run on
  // another thread while the instance goes on being driven. The object is
  // destroyed on the instance's thread, before the instance.
  class TakenDay {
   public:
    virtual ~TakenDay() = default;
    virtual void Save(Serialize& stream) const = 0;
  };
  // Null, the default, when the plug-in cannot take a day out: the host
  // then calls SaveDay and ReleaseDay.
  virtual std::unique_ptr<TakenDay> TakeDay(int64_t day) { return nullptr; }
  // Counts the hits of SaveDay's stream of `day` into the days' totals as
  // LoadDay and then ReleaseDay do, without having to hold them; false, and
  // nothing counted, when the stream is damaged.
  virtual bool IndexDay(int64_t day, Serialize& stream) {
    if (!LoadDay(stream)) return false;
    ReleaseDay(day);
    return true;
  }

  // A saved day's SaveDay stream, read in place: its bytes stay valid
  // while the object lives. Done(offset) says the bytes before offset, of
  // those read since the last offset told, are not needed again soon (they
  // may be read again, at a cost); an offset below the last one begins a
  // new read from the start.
  class SavedDay {
   public:
    virtual ~SavedDay() = default;
    virtual std::string_view bytes() const = 0;
    virtual void Done(size_t offset) {}
  };
  // Whether a saved day that gets new hits can be grown (GrowDay) instead
  // of being loaded first; false, the default, to have it loaded. The host
  // asks before the day's first new hit is recorded, and then records its
  // hits without loading it.
  virtual bool CanGrowDay(int64_t day, SavedDay& saved) { return false; }
  // Grows a held `day` that CanGrowDay said yes to: each visitor's saved
  // hits of `saved`, then those recorded since, as loading the day and
  // recording them would have made it. Writes to `out` what SaveDay would
  // then write, and with a `sink` the day's pages as OutputDayPages would;
  // then lets go of the day as ReleaseDay does, its totals those of the
  // grown day. False when `saved` is damaged.
  virtual bool GrowDay(int64_t day, SavedDay& saved, Serialize& out, PageSink* sink,
                       const std::string& stem, const std::string& title, Settings& settings) {
    return false;
  }

  int dateMode;
  String pluginName;
  HostContext* hostContext;
};

class PagePlugin : public Plugin {
 public:
  explicit PagePlugin(const String& name) : Plugin(name), pageCode(0), reserved(0) {}

  String GetPluginFullName() const override;
  int ValidateName(String& name) override;

  // The page code of a report plug-in; its meaning is the host's.
  static constexpr int kReportPageCode = 3;

  int pageCode;
  int reserved;
  FilterHandle filterHandle;
  String pageTitle;
};

#endif  // BREAKOUT_HOST_PLUGIN_H_
