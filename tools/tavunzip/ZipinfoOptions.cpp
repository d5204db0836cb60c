/*
 * Turns zipinfo's option letters into settings, and the settings into what one archive's listing
 * shows. ParseZipinfoLetter takes one letter at a time and changes the options in place, so a
 * later letter overrides an earlier one of its kind. ResolveZipinfo then reads the finished
 * options and fills in what they left open, partly by whether members were named.
 */
#include "tools/tavunzip/ZipinfoOptions.h"

namespace tav {

namespace {

// The whole count is spent at once: two pending "-" turn the setting off just as one does, and the
// next letter starts from zero.
void Switch(bool& on, int& negative) {
  on = negative == 0;
  negative = 0;
}

}  // namespace

bool ParseZipinfoLetter(char flag, int& negative, ZipinfoOptions& options) {
  ZipinfoFormat format = ZipinfoFormat::Unset;
  switch (flag) {
    case '1':
      format = ZipinfoFormat::Names;
      break;
    case '2':
      format = ZipinfoFormat::NamesPlus;
      break;
    case 's':
      format = ZipinfoFormat::Short;
      break;
    case 'm':
      format = ZipinfoFormat::Medium;
      break;
    case 'l':
      format = ZipinfoFormat::Long;
      break;
    case 'v':
      format = ZipinfoFormat::Verbose;
      break;
    case 'h':
    case 't': {
      std::optional<bool>& asked = flag == 'h' ? options.header : options.totals;
      asked = negative == 0;
      // Stays true once set. After "--t" alone it is still false, so ResolveZipinfo takes the
      // short listing, which for a whole archive then has its header but no totals.
      options.headerOrTotalsAsked = options.headerOrTotalsAsked || negative == 0;
      negative = 0;
      return true;
    }
    case 'T':
      Switch(options.decimalTimes, negative);
      return true;
    case 'z':
      Switch(options.comment, negative);
      return true;
    case 'M':
      Switch(options.pager, negative);
      return true;
    default:
      // An unknown letter leaves the options and the pending count as they were.
      return false;
  }
  // The last format given is the one; a format turned off leaves the default.
  options.format = negative == 0 ? format : ZipinfoFormat::Unset;
  negative = 0;
  return true;
}

ZipinfoListing ResolveZipinfo(const ZipinfoOptions& options, bool membersNamed) {
  ZipinfoListing listing{options.format, true, false, false, options.comment, options.decimalTimes};
  switch (options.format) {
    case ZipinfoFormat::Unset:
      if (options.headerOrTotalsAsked && !membersNamed) {
        // -h and -t without a format or members: those lines alone.
        listing.entries = false;
        listing.header = options.header.value_or(false);
        listing.totals = options.totals.value_or(false);
        return listing;
      }
      listing.format = ZipinfoFormat::Short;
      [[fallthrough]];
    case ZipinfoFormat::Short:
    case ZipinfoFormat::Medium:
    case ZipinfoFormat::Long:
      // As ls -l: the whole archive gets its header and totals, named members none.
      listing.header = options.header.value_or(!membersNamed);
      listing.totals = options.totals.value_or(!membersNamed);
      return listing;
    case ZipinfoFormat::NamesPlus:
      listing.header = options.header.value_or(false);
      listing.totals = options.totals.value_or(false);
      return listing;
    case ZipinfoFormat::Names:
      // This format is bare names: -z, -h and -t add nothing to it.
      listing.comment = false;
      return listing;
    case ZipinfoFormat::Verbose:
      return listing;
  }
  return listing;
}

}  // namespace tav
