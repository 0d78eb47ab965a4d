// Every talk scene of the game: who speaks, with which face, and what they say.
// Difficulty 1 is led by the robot, 2 by the engineer, 3 by the student; the chihuahua
// who paints the boards white keeps coming back until the student sends it flying.
#include "TalkScripts.h"

#include <cstddef>

namespace {

// Who speaks: the lead on the left, the visitor on the right, the watcher in the middle.
constexpr int kLead = 0;
constexpr int kVisitor = 1;
constexpr int kMiddle = 2;

// Close-up pictures. Every lead has its moods in the same order: normal, happy,
// surprised, troubled, angry (the engineer only has the first three).
constexpr int kRobo = 70, kRoboHappy = 71, kRoboSurprised = 72, kRoboTroubled = 73, kRoboAngry = 74;
constexpr int kEng = 75, kEngHappy = 76, kEngSurprised = 77;
constexpr int kJk = 78, kJkHappy = 79, kJkSurprised = 80, kJkTroubled = 81, kJkAngry = 82;
constexpr int kTiwa = 83;  // the chihuahua has a single picture; its words carry the mood

// ---- Difficulty 1: the robot (left) ----

// 1-1: the chihuahua paints the robot's board and, boasting, explains the rules.
constexpr TalkLine kScene1_1Before[] = {
    {kVisitor, kTiwa, "キャンキャン！　オレさまが来てやったワン！"},
    {kLead, kRoboSurprised, "わわっ、ワンちゃん？　どこから来たの？"},
    {kVisitor, kTiwa, "オマエのボード、ぜんぶ白くぬってやったワン！"},
    {kLead, kRoboTroubled, "ええっ！？　ボクのボードは黒くなきゃダメなのに…。"},
    {kVisitor, kTiwa, "くやしかったら、ぜんぶ黒にもどしてみるワン！"},
    {kLead, kRobo, "もどすって、どうやるの？"},
    {kVisitor, kTiwa, "しかたないワン。ルールを教えてやるワン。"},
    {kVisitor, kTiwa, "白いタイルを押すと、そのタイルが黒になるワン。"},
    {kVisitor, kTiwa, "上下左右のとなりも、いっしょにひっくり返るワン。"},
    {kLead, kRobo, "黒いタイルは押せないの？"},
    {kVisitor, kTiwa, "黒は押せないワン。押せるのは白だけだワン。"},
    {kVisitor, kTiwa, "時間切れの前にぜんぶ黒にできたら、オマエの勝ちだワン。"},
    {kLead, kRoboTroubled, "うーん、むずかしそう…。"},
    {kVisitor, kTiwa, "いちばん小さいボードだワン。できなきゃ笑ってやるワン！"},
    {kLead, kRoboAngry, "むむっ、笑われるのはイヤだよ！"},
    {kLead, kRoboHappy, "よーし、おてつだいロボのボクにまかせて！"},
};

// 1-2: the student drops by with a practice board that has a hole in its middle.
constexpr TalkLine kScene1_2Before[] = {
    {kVisitor, kJkHappy, "やっほー、ロボ！　白いボードで困ってるんだって？"},
    {kLead, kRoboTroubled, "そうなんだ。ワンちゃんに白くぬられちゃって…。"},
    {kVisitor, kJk, "じゃあ練習しよ。あたしのボード、真ん中に穴があるの。"},
    {kVisitor, kJkHappy, "まずは四つの角から押してみたら？"},
    {kLead, kRoboHappy, "角からだね！　ありがとう、おねえさん！"},
};
constexpr TalkLine kScene1_2After[] = {
    {kVisitor, kJkSurprised, "うそ、もうできたの？　やるじゃん、ロボ！"},
    {kLead, kRoboHappy, "えへへ。ボク、ちょっとだけコツがわかってきたよ！"},
};

// 1-3: the engineer's test board was painted too, and its tiles now fade in and out.
constexpr TalkLine kScene1_3Before[] = {
    {kVisitor, kEng, "やあ、ロボくん。ちょっと手伝ってくれないかな。"},
    {kLead, kRobo, "エンジニアさん！　どうしたの？"},
    {kVisitor, kEngSurprised, "わたしの試験用ボードが、あのチワワに白くされてね。"},
    {kVisitor, kEng, "しかも、へんなイタズラまでされてしまったんだ。"},
    {kLead, kRoboSurprised, "イタズラって？"},
    {kVisitor, kEng, "タイルがすうっと消えたり、また見えたりするんだよ。"},
    {kLead, kRoboTroubled, "ええっ、見えないタイルなんて押せないよ…。"},
    {kVisitor, kEngHappy, "だから、見えているときをねらって押せばいい。"},
    {kVisitor, kEng, "穴が四つあって、形は上下も左右もそっくりなんだ。"},
    {kLead, kRobo, "そっくりなら、同じように押していけばいいのかな？"},
    {kVisitor, kEngHappy, "いい読みだね。さすがロボくんだ。"},
    {kLead, kRoboHappy, "よーし、よく見て、ねらって押すぞ！"},
};
constexpr TalkLine kScene1_3After[] = {
    {kVisitor, kEngHappy, "おみごと！　消えるタイルにも負けなかったね。"},
    {kLead, kRoboHappy, "えへへ、じっと見てたらタイミングがわかったよ。"},
    {kVisitor, kEng, "チワワはまた来るはずだ。気をつけるんだよ。"},
};

// 1-4: the chihuahua returns with a board that turns.
constexpr TalkLine kScene1_4Before[] = {
    {kVisitor, kTiwa, "キャンキャン！　まだ勝ったと思うなよ、だワン！"},
    {kVisitor, kTiwa, "今度のボードは、ぐるぐる回してやるワン！"},
    {kLead, kRoboSurprised, "ええっ、ボードが回っちゃうの！？"},
    {kLead, kRoboAngry, "でも負けないよ！　回っても、ぜんぶ黒にするんだ！"},
};
// The chihuahua has already run off: the robot is alone.
constexpr TalkLine kScene1_4After[] = {
    {kLead, kRoboSurprised, "あっ、ワンちゃん逃げちゃった！"},
    {kLead, kRoboHappy, "でもボードはぜんぶ黒！　ボクの勝ちだね！"},
};

// ---- Difficulty 2: the engineer (left) ----

// 2-1: the student asks the engineer for help and tests her on a small board.
constexpr TalkLine kScene2_1Before[] = {
    {kVisitor, kJkHappy, "エンジニアさん、こんにちはー！"},
    {kLead, kEng, "やあ、いらっしゃい。今日はどうしたのかな？"},
    {kVisitor, kJkTroubled, "町じゅうのボードが、チワワに白くぬられてるの。"},
    {kVisitor, kJk, "エンジニアさんなら、なんとかできるでしょ？"},
    {kLead, kEngHappy, "まかせて。わたしには自慢の道具と計算があるからね。"},
    {kVisitor, kJk, "じゃあ、まずは小さいボードで腕ならし！"},
    {kVisitor, kJkHappy, "これくらい、ヒントなしでいけるよね？"},
    {kLead, kEngSurprised, "おや、わたしをためしているのかな。"},
    {kLead, kEngHappy, "いいとも。きっちり解いてみせよう。"},
};
constexpr TalkLine kScene2_1After[] = {
    {kVisitor, kJkSurprised, "はやっ！　さすがエンジニアさん！"},
    {kLead, kEngHappy, "ふふ、計算どおりだね。"},
    {kVisitor, kJk, "次はもっと手ごわいのが来るかもね。"},
};

// 2-2: the robot has copied the chihuahua's fire trick to train the engineer.
constexpr TalkLine kScene2_2Before[] = {
    {kVisitor, kRoboHappy, "エンジニアさーん！　ボク、また来たよ！"},
    {kLead, kEngHappy, "やあ、ロボくん。元気そうだね。"},
    {kVisitor, kRoboHappy, "ワンちゃんのマネをして、火の玉を出せるようになったんだ！"},
    {kLead, kEngSurprised, "ひ、火の玉！？　あぶなくないかい？"},
    {kVisitor, kRobo, "だいじょうぶ。当たったタイルがひっくり返るだけだよ。"},
    {kVisitor, kRoboHappy, "特訓だよ！　火の玉が来る前に解けるかな？"},
    {kLead, kEng, "つまり速さの勝負か。いいだろう、受けて立とう。"},
};

// 2-3: the robot wants a rematch on a bigger board; the student watches from the middle.
constexpr TalkLine kScene2_3Before[] = {
    {kVisitor, kRoboAngry, "むむー！　エンジニアさん、もう一回勝負だよ！"},
    {kLead, kEngSurprised, "おや、ロボくん。さっきので終わりじゃなかったのかい？"},
    {kVisitor, kRoboTroubled, "あんなに速く解かれたら、特訓にならないもん。"},
    {kMiddle, kJkHappy, "あはは、ロボったら、くやしいんだ。"},
    {kLead, kEngSurprised, "おや、キミも来ていたのか。"},
    {kMiddle, kJk, "おもしろそうだから、見物に来ちゃった。"},
    {kVisitor, kRoboHappy, "今度のボードは大きくて、穴もたくさんあるよ！"},
    {kVisitor, kRoboHappy, "火の玉も、もちろん飛ばすからね！"},
    {kLead, kEng, "ふむ。穴が多いと、押せる場所がかぎられるね。"},
    {kMiddle, kJkTroubled, "それって、むずかしいってこと？"},
    {kLead, kEng, "そうだね。でも、広いところから順に進めればいい。"},
    {kVisitor, kRoboSurprised, "えっ、もう作戦を考えたの！？"},
    {kLead, kEngHappy, "道具と同じで、作戦も準備が大事なんだよ。"},
    {kMiddle, kJkHappy, "かっこいい！　エンジニアさん、がんばってー！"},
    {kVisitor, kRoboTroubled, "おねえさん、ボクのことも応援してよー。"},
    {kMiddle, kJk, "はいはい。ロボもがんばれー。"},
    {kVisitor, kRoboAngry, "なんだか、ついでっぽい…！"},
    {kLead, kEng, "火の玉にひっくり返されても、あわてずにやり直そう。"},
    {kMiddle, kJkHappy, "あきらめないのが、いちばん大事ってことだね！"},
    {kVisitor, kRoboHappy, "それじゃあ、勝負スタート！"},
};

// 2-4: the student's own challenge, a big board made of four squares.
constexpr TalkLine kScene2_4Before[] = {
    {kVisitor, kJk, "エンジニアさん、今度はあたしと勝負して。"},
    {kLead, kEngHappy, "もちろん。キミのボードは、どんなのかな？"},
    {kVisitor, kJkHappy, "正方形が四つくっついたような、大きいボードだよ。"},
    {kLead, kEng, "ほう。それぞれの正方形に、何かコツがありそうだね。"},
    {kVisitor, kJkHappy, "ヒントはおしまい！　あとは自分で考えてね。"},
    {kLead, kEngHappy, "手ごわいね。でも、だからこそ楽しいんだ。"},
};
constexpr TalkLine kScene2_4After[] = {
    {kVisitor, kJkSurprised, "うそー、ぜんぜん迷わなかったじゃん！"},
    {kLead, kEngHappy, "正方形ごとに考えたら、道すじが見えたんだよ。"},
    {kVisitor, kJkTroubled, "ちぇっ。次はぜったい負けないからね。"},
};

// 2-5: the chihuahua itself, with a board whose left and right look alike.
constexpr TalkLine kScene2_5Before[] = {
    {kVisitor, kTiwa, "キャンキャン！　オレさまの登場だワン！"},
    {kLead, kEngSurprised, "おや、キミがうわさのチワワくんか。"},
    {kVisitor, kTiwa, "このボードは、左右がそっくりの形だワン。"},
    {kVisitor, kTiwa, "でも、そっくりだと思って油断したら負けだワン！"},
    {kLead, kEng, "左右がそっくりでも、押し方は同じとはかぎらない、か。"},
    {kVisitor, kTiwa, "ふん、生意気だワン。時間はたっぷりあげるワン。"},
    {kLead, kEngHappy, "ありがとう。では、じっくり解かせてもらうよ。"},
};

// 2-6: the biggest board; afterwards the chihuahua flees before a word is said.
constexpr TalkLine kScene2_6Before[] = {
    {kVisitor, kTiwa, "これがいちばん大きいボードだワン！　まいったかワン！"},
    {kLead, kEngHappy, "大きいほど、やりがいがあるね。さあ、最後の勝負だ！"},
};
constexpr TalkLine kScene2_6After[] = {
    {kLead, kEngHappy, "おや、もう逃げてしまった。でも、ボードはぜんぶ黒だね！"},
};

// ---- Difficulty 3: the student (left) ----

// 3-1: the chihuahua meets the student; a small board that turns.
constexpr TalkLine kScene3_1Before[] = {
    {kVisitor, kTiwa, "キャンキャン！　オマエがうわさの女子高生だワン？"},
    {kLead, kJk, "そうだけど。あんたが白くぬってまわってるチワワ？"},
    {kVisitor, kTiwa, "そのとおりだワン！　オマエのボードもぬってやったワン。"},
    {kLead, kJkAngry, "ちょっと！　勝手にぬらないでよ！"},
    {kVisitor, kTiwa, "くやしかったら、ぜんぶ黒にもどすワン。"},
    {kLead, kJk, "ふーん。小さいボードじゃん。楽勝でしょ。"},
    {kVisitor, kTiwa, "あまいワン！　このボードはぐるぐる回るワン！"},
    {kLead, kJkSurprised, "えっ、回るの！？"},
    {kVisitor, kTiwa, "小さいからってなめてると、泣くことになるワン。ケケケ！"},
    {kLead, kJkAngry, "泣かないし！　さっさと黒にしてやるんだから！"},
};
constexpr TalkLine kScene3_1After[] = {
    {kVisitor, kTiwa, "キャウーン！　やるワン…でも、まだまだだワン！"},
    {kLead, kJkHappy, "いつでもかかってきなさいっての。"},
};

// 3-2: the engineer brings a practice board and a tip: work along the diagonal.
constexpr TalkLine kScene3_2Before[] = {
    {kVisitor, kEng, "やあ。チワワ対策に、練習用のボードを作ってきたよ。"},
    {kVisitor, kEngHappy, "ななめに押していくのが、わたしのおすすめだ。"},
    {kLead, kJkHappy, "ななめね。ありがと、エンジニアさん！"},
};
constexpr TalkLine kScene3_2After[] = {
    {kVisitor, kEngHappy, "見事だね。もう、わたしが教えることはなさそうだ。"},
};

// 3-3: a bigger turning board; the chihuahua runs off after it (no words).
constexpr TalkLine kScene3_3Before[] = {
    {kVisitor, kTiwa, "キャン！　今度は大きいボードを回してやるワン！"},
    {kLead, kJkTroubled, "また回すの？　目が回っちゃうんだけど。"},
    {kLead, kJk, "ま、回るのはもう慣れたけどね。"},
};

// 3-4: the robot comes to cheer her on, with a board that looks harder than it is.
constexpr TalkLine kScene3_4Before[] = {
    {kVisitor, kRoboHappy, "おねえさーん！　ボクも応援に来たよ！"},
    {kLead, kJkHappy, "ロボじゃん！　来てくれたんだ。"},
    {kVisitor, kRobo, "ボクも練習用のボードを持ってきたんだ。"},
    {kVisitor, kRoboHappy, "見た目は大きいけど、じつはそんなにむずかしくないよ。"},
    {kLead, kJk, "ほんとにー？　ロボの言うことだからなあ。"},
    {kVisitor, kRoboAngry, "ひどーい！　ほんとだってばー！"},
};

// 3-5: the engineer's board is mostly black already, and black tiles cannot be pressed.
constexpr TalkLine kScene3_5Before[] = {
    {kVisitor, kEng, "やあ、また来たよ。今度のボードは、最初から黒が多いんだ。"},
    {kLead, kJkSurprised, "えっ、それならすぐ終わりそうじゃん。"},
    {kVisitor, kEng, "そこが落とし穴さ。黒いタイルは押せないからね。"},
    {kLead, kJkTroubled, "うっ、白いところしか押せないのか…。よーく考えなきゃ。"},
};
constexpr TalkLine kScene3_5After[] = {
    {kLead, kJkHappy, "どうよ、エンジニアさん！　あたしもなかなかでしょ？"},
};

// 3-6: the chihuahua throws fire at a board split in two; it flees straight after.
constexpr TalkLine kScene3_6Before[] = {
    {kVisitor, kTiwa, "キャンキャン！　今度は火の玉をおみまいするワン！"},
    {kLead, kJkSurprised, "火の玉！？　タイルがひっくり返っちゃうじゃん！"},
    {kVisitor, kTiwa, "しかもこのボード、穴の列で上と下に分かれてるワン。"},
    {kLead, kJkAngry, "もう、しつこい！　ぜったい負けないんだから！"},
};
constexpr TalkLine kScene3_6After[] = {
    {kLead, kJkAngry, "あっ、逃げた！　…もう、次で最後にしてよね！"},
};

// 3-7: the robot warns of the final showdown and trains her on a turning board.
constexpr TalkLine kScene3_7Before[] = {
    {kVisitor, kRoboSurprised, "おねえさん、たいへんだよ！"},
    {kLead, kJkSurprised, "どうしたの、ロボ？"},
    {kVisitor, kRoboTroubled, "ワンちゃんが、最後の大勝負を用意してるんだって！"},
    {kLead, kJk, "ふーん。望むところじゃん。"},
    {kVisitor, kRobo, "じゃあ、その前に特訓しよう！　回るボードを持ってきたよ。"},
    {kVisitor, kRoboHappy, "まん中だけ、はじめから黒いボードなんだ。"},
    {kLead, kJk, "黒いところのまわりから、順番に攻めればいいかな。"},
    {kVisitor, kRoboSurprised, "すごい！　もう作戦ができたの？"},
    {kLead, kJkHappy, "当然！　ロボ、特訓につき合ってくれてありがとね。"},
};

// 3-8: the showdown with fading tiles, and the chihuahua's last broken promise.
constexpr TalkLine kScene3_8Before[] = {
    {kVisitor, kTiwa, "キャンキャン！　ついに最後の勝負だワン！"},
    {kLead, kJk, "来たね、チワワ。今日こそ決着をつけるよ。"},
    {kVisitor, kTiwa, "オレさまの一番大きいボードに、消えるタイルのワザだワン！"},
    {kLead, kJkTroubled, "消えたり見えたりするやつか…。目がつかれそう。"},
    {kVisitor, kTiwa, "ぜんぶ黒にできなかったら、町じゅう真っ白にするワン！"},
    {kLead, kJkAngry, "そんなこと、させないんだから！"},
    {kLead, kJk, "もしあたしが勝ったら、もうイタズラは終わりだよ。"},
    {kVisitor, kTiwa, "いいワン。どうせオレさまが勝つワン！"},
    {kLead, kJkAngry, "言ったね。いくよ！"},
};
// The chihuahua is knocked flying before the last line, which the student says alone.
constexpr TalkLine kScene3_8After[] = {
    {kVisitor, kTiwa, "キャ、キャイーン！　ぜんぶ黒になっちゃったワン…！"},
    {kLead, kJkHappy, "はい、あたしの勝ち！　約束どおり、イタズラは終わりね。"},
    {kVisitor, kTiwa, "わ、わかったワン。もう白くぬらないワン。"},
    {kLead, kJkHappy, "よろしい。わかればいいのよ。"},
    {kVisitor, kTiwa, "…なーんてね！　次は虹色にぬってやるワン！"},
    {kLead, kJkSurprised, "はあ！？　ぜんぜん反省してないじゃん！"},
    {kVisitor, kTiwa, "ケケケ！　くやしかったら、つかまえてみるワン！"},
    {kLead, kJkAngry, "もう、いいかげんにしなさーい！！"},
    {kLead, kJkHappy, "あらら、お空の星になっちゃった。ま、いっか！"},
};

// A scene with lines; the count comes from the array so it can never drift from the text.
template <std::size_t N>
constexpr TalkScript Scene(int difficulty, int stage, int variant, int mode, int third,
                           const TalkLine (&lines)[N]) {
  return {difficulty, stage, variant, mode, third, lines, static_cast<int>(N)};
}

// A scene without words: the characters only come and go.
constexpr TalkScript Silent(int difficulty, int stage, int variant, int mode) {
  return {difficulty, stage, variant, mode, 0, nullptr, 0};
}

constexpr int kWatchingStudent = 78;

// difficulty, stage, variant (0 before, 1 after), mode, middle character, lines
constexpr TalkScript kScripts[] = {
    Scene(1, 1, 0, 0, 0, kScene1_1Before),  Silent(1, 1, 1, 1),
    Scene(1, 2, 0, 0, 0, kScene1_2Before),  Scene(1, 2, 1, 0, 0, kScene1_2After),
    Scene(1, 3, 0, 0, 0, kScene1_3Before),  Scene(1, 3, 1, 0, 0, kScene1_3After),
    Scene(1, 4, 0, 0, 0, kScene1_4Before),  Scene(1, 4, 1, 1, 0, kScene1_4After),

    Scene(2, 1, 0, 0, 0, kScene2_1Before),  Scene(2, 1, 1, 0, 0, kScene2_1After),
    Scene(2, 2, 0, 0, 0, kScene2_2Before),  Silent(2, 2, 1, 0),
    Scene(2, 3, 0, 0, kWatchingStudent, kScene2_3Before),  Silent(2, 3, 1, 0),
    Scene(2, 4, 0, 0, 0, kScene2_4Before),  Scene(2, 4, 1, 0, 0, kScene2_4After),
    Scene(2, 5, 0, 0, 0, kScene2_5Before),  Silent(2, 5, 1, 0),
    Scene(2, 6, 0, 0, 0, kScene2_6Before),  Scene(2, 6, 1, 1, 0, kScene2_6After),

    Scene(3, 1, 0, 0, 0, kScene3_1Before),  Scene(3, 1, 1, 0, 0, kScene3_1After),
    Scene(3, 2, 0, 0, 0, kScene3_2Before),  Scene(3, 2, 1, 0, 0, kScene3_2After),
    Scene(3, 3, 0, 0, 0, kScene3_3Before),  Silent(3, 3, 1, 1),
    Scene(3, 4, 0, 0, 0, kScene3_4Before),  Silent(3, 4, 1, 0),
    Scene(3, 5, 0, 0, 0, kScene3_5Before),  Scene(3, 5, 1, 0, 0, kScene3_5After),
    Scene(3, 6, 0, 0, 0, kScene3_6Before),  Scene(3, 6, 1, 1, 0, kScene3_6After),
    Scene(3, 7, 0, 0, 0, kScene3_7Before),  Silent(3, 7, 1, 0),
    Scene(3, 8, 0, 0, 0, kScene3_8Before),  Scene(3, 8, 1, 2, 0, kScene3_8After),
};

}  // namespace

const TalkScript* FindTalkScript(int difficulty, int stage, int variant) {
  for (const TalkScript& script : kScripts) {
    if (script.difficulty == difficulty && script.stage == stage && script.variant == variant)
      return &script;
  }
  return nullptr;
}
