#pragma once
// The numbers of the program's commands: menu items, toolbar buttons, accelerators and
// the keys of a panel's list all reach the dispatcher as one of these. The numbers are
// those of the menu resource and must not change (language files translate menu items
// by them).
namespace CommandId {

// File menu.
constexpr int Exit = 8;
constexpr int HashAll = 101;  ///< "*": every checksum method
constexpr int HashCrc32 = 102;
constexpr int HashCrc64 = 103;
constexpr int HashSha1 = 104;
constexpr int HashSha256 = 105;
constexpr int HashSha384 = 106;
constexpr int HashSha512 = 107;
constexpr int HashSha3_256 = 108;
constexpr int HashXxh64 = 120;
constexpr int HashBlake2sp = 121;
constexpr int HashMd5 = 122;
constexpr int Open = 540;
constexpr int OpenInside = 541;
constexpr int OpenOutside = 542;
constexpr int View = 543;
constexpr int Edit = 544;
constexpr int Rename = 545;
constexpr int CopyTo = 546;
constexpr int MoveTo = 547;
constexpr int Delete = 548;
constexpr int Split = 549;
constexpr int Combine = 550;
constexpr int Properties = 551;
constexpr int Comment = 552;
constexpr int Diff = 554;
constexpr int CreateFolder = 555;
constexpr int CreateFile = 556;
constexpr int Find = 557;
constexpr int Link = 558;
constexpr int AltStreams = 559;
constexpr int VerEdit = 580;
constexpr int VerCommit = 581;
constexpr int VerRevert = 582;
constexpr int VerDiff = 583;
constexpr int OpenInsideAny = 590;     ///< Open Inside with type "*"
constexpr int OpenInsideParser = 591;  ///< Open Inside with type "#"

// Edit menu.
constexpr int SelectAll = 600;
constexpr int DeselectAll = 601;
constexpr int InvertSelection = 602;
constexpr int SelectByMask = 603;
constexpr int DeselectByMask = 604;
constexpr int SelectByType = 605;
constexpr int DeselectByType = 606;

// View menu.
constexpr int LargeIcons = 700;  ///< 700..703: list modes 0..3
constexpr int SmallIcons = 701;
constexpr int List = 702;
constexpr int Details = 703;
constexpr int SortByName = 710;  ///< 710..713: name, type, date, size
constexpr int SortByType = 711;
constexpr int SortByDate = 712;
constexpr int SortBySize = 713;
constexpr int Unsorted = 730;
constexpr int FlatView = 731;
constexpr int TwoPanels = 732;
constexpr int OpenRoot = 734;
constexpr int UpOneLevel = 735;
constexpr int FoldersHistory = 736;
constexpr int Refresh = 737;
constexpr int AutoRefresh = 738;
constexpr int ArchiveToolbar = 750;  ///< 750..753: the four toolbar flags
constexpr int StandardToolbar = 751;
constexpr int LargeButtons = 752;
constexpr int ButtonsText = 753;
constexpr int TimeMenu = 760;
constexpr int FirstTimeLevel = 761;  ///< 761 onward: the offered time levels
constexpr int Utc = 799;

// Favorites menu.
constexpr int SetBookmark0 = 810;  ///< 810..819: set bookmark 0..9
constexpr int SetBookmark9 = 819;
constexpr int OpenBookmark0 = 830;  ///< 830..839: open bookmark 0..9
constexpr int OpenBookmark9 = 839;

// Tools menu.
constexpr int Options = 900;
constexpr int Benchmark = 901;
constexpr int DeleteTempFiles = 910;

// Help menu.
constexpr int HelpContents = 960;
constexpr int About = 961;

// Archive toolbar.
constexpr int Add = 1070;
constexpr int Extract = 1071;
constexpr int Test = 1072;

// Context submenus.
constexpr int ContextFirst = 1100;  ///< 1100..1499: the product context submenu
constexpr int ContextLast = 1499;
constexpr int ShellMenuFirst = 1500;  ///< 1500..0x7FFF: the system shell menu

}  // namespace CommandId
