/*
 * Builds the name in a local string, then moves it over whatever the caller's string held before.
 */
#include "frame/full_name.h"

void ComposeFullName(const PagePlugin& plugin, Settings& settings, String& full_name, int number) {
  const VTExp* value = settings[CSString("Filter")];
  String filter_text = value ? value->AsString() : plugin.filterHandle.ToParamStr();
  String name = String::IntToStr(number);
  name.cat(plugin.pluginName);
  name.cat(filter_text);
  full_name = std::move(name);
}
